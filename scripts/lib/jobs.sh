# KUV_JOBS: how many compile and test jobs the scripts run at once (default: one per processor).
# Source this file; it sets kuv_jobs or stops the script with a clear error.
kuv_jobs="${KUV_JOBS:-$(nproc)}"
if [[ ! $kuv_jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "KUV_JOBS must be a whole number of jobs, 1 or more (it is \"$kuv_jobs\")" >&2
  exit 2
fi
