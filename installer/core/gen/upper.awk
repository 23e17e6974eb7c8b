# Writes, from the Unicode character database (UnicodeData.txt), the upper-case
# mapping that Windows applies when it compares file names ignoring case: the simple
# upper-case mapping (field 12) of the Basic Multilingual Plane, kept only where it
# round-trips (the lower case of the upper case is the letter itself). So "ı", "ſ",
# "µ", "ς" and the title-case digraphs stay themselves, as in the system's own table,
# and planes beyond the first stay unmapped, as Windows compares UTF-16 code units.
BEGIN { FS = ";" }
length($1) == 4 {
  if ($13 != "" && length($13) == 4) upper[$1] = $13
  if ($14 != "" && length($14) == 4) lower[$1] = $14
  order[++n] = $1
}
END {
  print "// Generated at build time from UnicodeData.txt by installer/core/gen/upper.awk."
  print "#include \"text.hpp\""
  print ""
  print "namespace tessinst::detail {"
  print ""
  print "const UpperPair kUpperTable[] = {"
  count = 0
  for (i = 1; i <= n; i++) {
    c = order[i]
    if (!(c in upper)) continue
    u = upper[c]
    if (!(u in lower) || lower[u] != c) continue
    printf "    {0x%s, 0x%s},\n", c, u
    count++
  }
  print "};"
  printf "const size_t kUpperTableSize = %d;\n", count
  print ""
  print "}  // namespace tessinst::detail"
}
