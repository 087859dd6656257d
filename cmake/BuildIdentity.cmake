# Writes the build identity: the SHA-256 over "<path> <SHA-256 of the file>\n"
# for every source listed in LIST (paths relative to ROOT, in order), as a
# quoted C string into OUT. OUT is rewritten only when the identity changes,
# so an unchanged identity recompiles nothing.
#   cmake -DROOT=<repository> -DLIST=<file list> -DOUT=<build_identity.inc> -P BuildIdentity.cmake
file(STRINGS "${LIST}" files)
set(acc "")
foreach(f IN LISTS files)
  file(SHA256 "${ROOT}/${f}" h)
  string(APPEND acc "${f} ${h}\n")
endforeach()
string(SHA256 id "${acc}")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "\"${id}\"\n")
