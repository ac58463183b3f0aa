# Lists the slots of every suite record in the headers given, in declaration order, one
# KV_SUITE_SLOT(record, slot) line each, into the file named by -v out=FILE. A suite record is
# a `typedef struct <Name>Suite {` ... `} <Name>Suite;` block; a slot is a function pointer
# `(*name)(...)` or a plain field whose name ends its declaration.
BEGIN {
  printf "" > out
}
/^typedef struct [A-Za-z_0-9]*Suite \{/ {
  suite = $3
  body = ""
  next
}
suite != "" && $0 ~ "^} " suite ";" {
  n = split(body, decls, ";")
  for (i = 1; i <= n; i++) {
    d = decls[i]
    if (d ~ /^[ \t]*$/) continue
    if (match(d, /\(\*[ \t]*[A-Za-z_][A-Za-z_0-9]*[ \t]*\)/)) {
      name = substr(d, RSTART + 2, RLENGTH - 3)
    } else {
      sub(/[ \t]*$/, "", d)
      match(d, /[A-Za-z_][A-Za-z_0-9]*$/)
      name = substr(d, RSTART, RLENGTH)
    }
    gsub(/[ \t]/, "", name)
    print "KV_SUITE_SLOT(" suite ", " name ")" > out
  }
  suite = ""
  next
}
suite != "" {
  line = $0
  sub(/\/\/.*$/, "", line)
  body = body " " line
}
