/*
 * Checks the WinRT helpers: Hstring's conversions and move, the code and text of a failed
 * activation, and ComObject's reference counting and interface queries.
 */
#include "base/windows/winrt.h"

#include <gtest/gtest.h>

namespace kuv::win {
namespace {

TEST(Winrt, HstringCarriesTextBothWays) {
  Hstring s(L"Caf\u00e9 \U0001F3AE");
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(s.view(), L"Caf\u00e9 \U0001F3AE");
  EXPECT_EQ(s.utf8(), "Caf\xc3\xa9 \xf0\x9f\x8e\xae");
  EXPECT_EQ(Hstring::utf8_of(nullptr), "");
  Hstring moved = std::move(s);
  // Seven UTF-16 units: five for "Café " and a surrogate pair for the last character, which lies
  // outside the BMP.
  EXPECT_EQ(moved.view().size(), 7u);
}

TEST(Winrt, UnregisteredClassIsAnError) {
  Apartment apartment(RO_INIT_MULTITHREADED);
  ASSERT_TRUE(apartment.ok());
  Com<IInspectable> factory;
  HRESULT hr = get_activation_factory(L"Kuv.No.Such.Class", factory);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(factory);
  // REGDB_E_CLASSNOTREG is 0x80040154, so the text must carry the code in hex.
  EXPECT_NE(hresult_text(hr).find("0x80040154"), std::string::npos) << hresult_text(hr);
}

struct Probe : ComObject<IUnknown> {
  explicit Probe(bool& gone) : gone_(gone) {}
  ~Probe() override { gone_ = true; }
  bool& gone_;
};

TEST(Winrt, ComObjectCountsAndAnswersItsInterfaces) {
  bool gone = false;
  {
    Com<IUnknown> probe = make_com<Probe>(gone);
    Com<IAgileObject> agile;
    EXPECT_EQ(probe.as(agile), S_OK);
    Com<IInspectable> not_inspectable;
    EXPECT_EQ(probe.as(not_inspectable), E_NOINTERFACE);
    // Dropping one reference must not destroy the object while probe still holds another. Leaving
    // the block releases the last one.
    agile.reset();
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace kuv::win
