# The rows of bench/lib.sh (report, report_rate, report_alone), from the
# seconds (or other values) of each run.
#   w       what the row measures
#   o, t    the seconds of our runs and of the anchor's, space-separated, in
#           the order run (pairs: o[i] and t[i]); t empty for a row alone
#   a       the amount of work per run (bytes, requests...), shown per
#           second; 0 shows the values themselves (seconds...)
#   scale   what a is divided by (1e6 for MB); u the unit shown
#   anchor  the anchor's name; target a ratio the median must reach, or ""
function sortv(v, n,    i, j, x) {
  for (i = 2; i <= n; i++) {
    x = v[i]
    for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
    v[j + 1] = x
  }
}
function num(x) {
  return x >= 100 ? sprintf("%.0f", x) : x >= 10 ? sprintf("%.1f", x) : x >= 0.1 ? sprintf("%.2f", x) : sprintf("%.3g", x)
}
function secs(x) { return x > 0 ? x : 1e-6 }
function fig(x) { return a > 0 ? a / scale / secs(x) : x }
# The median of v[1..n] with its minimum and maximum, as shown.
function span(v, n, unit,    i, f, m) {
  for (i = 1; i <= n; i++) f[i] = v[i]
  sortv(f, n)
  m = n % 2 ? f[(n + 1) / 2] : (f[n / 2] + f[n / 2 + 1]) / 2
  return num(m) (unit == "" ? "" : " " unit) " [" num(f[1]) ".." num(f[n]) "]"
}
BEGIN {
  n = split(o, os, " ")
  m = split(t, ts, " ")
  if (n == 0) { print w ": no runs"; exit 1 }
  unit = u
  for (i = 1; i <= n; i++) of[i] = fig(os[i])
  if (m == 0) {
    printf "%-40s %s  (%d runs)\n", w, span(of, n, unit), n
    exit 0
  }
  if (m != n) { print w ": " n " runs of ours against " m " of the anchor"; exit 1 }
  for (i = 1; i <= n; i++) { tf[i] = fig(ts[i]); r[i] = secs(ts[i]) / secs(os[i]) }
  line = sprintf("%-40s ours=%s  theirs(%s)=%s  ratio=%s  (%d pairs)", w, span(of, n, unit), anchor,
                 span(tf, n, unit), span(r, n, ""), n)
  if (target != "") {
    for (i = 1; i <= n; i++) rs[i] = r[i]
    sortv(rs, n)
    med = n % 2 ? rs[(n + 1) / 2] : (rs[n / 2] + rs[n / 2 + 1]) / 2
    line = line sprintf("  (target %s: %s)", target, med >= target ? "met" : "NOT met")
  }
  print line
}
