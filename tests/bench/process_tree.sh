# Sourced by the desktop-program benchmarks.
now_ms() { date +%s%3N; }
tree_pids() {  # the process and all its descendants
  local all=("$1") frontier=("$1")
  while [ ${#frontier[@]} -gt 0 ]; do
    local next=()
    for p in "${frontier[@]}"; do
      for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do next+=("$c"); all+=("$c"); done
    done
    frontier=("${next[@]}")
  done
  echo "${all[@]}"
}
# "PSS PRIVATE" in kB over the process tree; the private part, unlike PSS, does not shrink while
# other programs share the same libraries.
memory_kb() {
  local pss=0 private=0
  for p in $(tree_pids "$1"); do
    read -r a b < <(awk '/^Pss:/{p=$2} /^Private_(Clean|Dirty):/{q+=$2} END{print p+0, q+0}' "/proc/$p/smaps_rollup" 2>/dev/null || echo "0 0")
    pss=$((pss + a)) private=$((private + b))
  done
  echo "$pss $private"
}
# kB as MB with one decimal.
mb() { awk -v k="$1" 'BEGIN{printf "%.1f\n", k / 1024}'; }
