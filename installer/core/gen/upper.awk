# Writes the simple upper-case mapping of the Basic Multilingual Plane from the
# Unicode character database (UnicodeData.txt, field 12), as a sorted C++ table.
# Windows compares file names by UTF-16 code unit, so planes beyond the first stay
# unmapped, as they do there.
BEGIN {
  FS = ";"
  print "// Generated at build time from UnicodeData.txt by installer/core/gen/upper.awk."
  print "#include \"text.hpp\""
  print ""
  print "namespace tessinst::detail {"
  print ""
  print "const UpperPair kUpperTable[] = {"
  n = 0
}
$13 != "" && length($1) == 4 && length($13) == 4 {
  printf "    {0x%s, 0x%s},\n", $1, $13
  n++
}
END {
  print "};"
  printf "const size_t kUpperTableSize = %d;\n", n
  print ""
  print "}  // namespace tessinst::detail"
}
