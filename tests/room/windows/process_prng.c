// Test-only stand-in for bcryptprimitives.dll: Wine 8's lacks ProcessPrng, which the LiveKit
// library imports. Forwards to the system's random number generator.
#include <windows.h>
#include <bcrypt.h>  // needs windows.h first

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  while (size > 0) {
    const ULONG chunk = size > 0x40000000u ? 0x40000000u : (ULONG)size;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return FALSE;
    }
    data += chunk;
    size -= chunk;
  }
  return TRUE;
}
