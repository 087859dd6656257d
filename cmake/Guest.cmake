# Bare-metal guest programs and test disc images.
#
# kestrova_guest_program(<name> SOURCES <file.c|file.S>...)
#   Builds a PS-X EXE from C or assembly sources with the mipsel cross
#   compiler: crt0, the sources and the guest support library (guest/lib),
#   linked with guest/link.ld and converted by elf2psexe. Output:
#   ${PROJECT_BINARY_DIR}/testdata/guest/<name>.exe (and <name>.elf beside
#   it, for disassembly and symbols). Target: guest_<name>.
#
# kestrova_disc_image(<name> EXE <program> [BOOT_NAME <ISO_NAME>]
#                     [FILES <path>|<ISO_NAME>=<path>...]
#                     [AUDIO_TRACKS <freq_hz>:<length_ms>[:<amplitude>]...]
#                     [SEPARATE_AUDIO] [ISO])
#   Writes ${PROJECT_BINARY_DIR}/testdata/<name>/<name>.cue and .bin: an
#   ISO-9660 data track in raw Mode 2 Form 1 sectors holding the program
#   (as BOOT_NAME, default PSX.EXE), SYSTEM.CNF naming it, and FILES (on the
#   disc under their upper-cased file name unless given as NAME=path),
#   followed by one CD-DA tone track per AUDIO_TRACKS entry. Target:
#   disc_<name>.
#
# Both are part of the default build. Without the cross compiler they do
# nothing and KESTROVA_GUEST_ENABLED is OFF, so a machine that has not run
# tools/setup.sh still builds the host code.

find_program(KESTROVA_GUEST_CC mipsel-linux-gnu-gcc)
find_program(KESTROVA_GUEST_AR mipsel-linux-gnu-ar)

if(KESTROVA_GUEST_CC AND KESTROVA_GUEST_AR)
  set(KESTROVA_GUEST_ENABLED ON)
else()
  set(KESTROVA_GUEST_ENABLED OFF)
  message(WARNING "mipsel-linux-gnu-gcc not found: guest programs and disc images are not built "
                  "(run tools/setup.sh)")
endif()

set(KESTROVA_GUEST_DIR ${PROJECT_SOURCE_DIR}/guest)
set(KESTROVA_GUEST_OUT ${PROJECT_BINARY_DIR}/testdata/guest)
set(KESTROVA_GUEST_CFLAGS
  -march=r3000 -mabi=32 -mno-abicalls -fno-pic -fno-pie -msoft-float -G0
  -ffreestanding -nostdlib -mno-check-zero-division
  -O2 -Wall -Wextra -fno-stack-protector -fno-asynchronous-unwind-tables
  -fno-tree-loop-distribute-patterns
  -I${PROJECT_SOURCE_DIR})
set(KESTROVA_GUEST_LDFLAGS
  -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments
  -T ${KESTROVA_GUEST_DIR}/link.ld)

# Compiles one guest source to <objdir>/<basename>.o; appends the object to
# the list named by out_var. Further arguments are extra compiler flags.
function(_kestrova_guest_compile src objdir out_var)
  get_filename_component(abs ${src} ABSOLUTE)
  get_filename_component(base ${src} NAME)
  set(obj ${objdir}/${base}.o)
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
    COMMAND ${KESTROVA_GUEST_CC} ${KESTROVA_GUEST_CFLAGS} ${ARGN} -MD -MF ${obj}.d -c ${abs} -o ${obj}
    DEPENDS ${abs}
    DEPFILE ${obj}.d
    COMMENT "Guest compile ${base}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${obj} PARENT_SCOPE)
endfunction()

# Compiles every source of one image (SOURCES ..., extra compiler FLAGS
# ...) into objdir; the object list goes to out_var. Objects are named after
# the source file, so two sources of one image must not share a file name.
function(_kestrova_guest_compile_sources owner objdir out_var)
  cmake_parse_arguments(KC "" "" "SOURCES;FLAGS" ${ARGN})
  set(objs "")
  set(seen "")
  foreach(src ${KC_SOURCES})
    get_filename_component(base ${src} NAME)
    if(base IN_LIST seen)
      message(FATAL_ERROR "${owner}: two sources named ${base}")
    endif()
    list(APPEND seen ${base})
    _kestrova_guest_compile(${src} ${objdir} objs ${KC_FLAGS})
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

if(KESTROVA_GUEST_ENABLED)
  # The support library, built once as an archive so a program pulls in only
  # the members it uses.
  set(_objdir ${PROJECT_BINARY_DIR}/guest/lib)
  set(_objs "")
  file(GLOB _lib_sources CONFIGURE_DEPENDS ${KESTROVA_GUEST_DIR}/lib/*.c ${KESTROVA_GUEST_DIR}/lib/*.S)
  foreach(src ${_lib_sources})
    _kestrova_guest_compile(${src} ${_objdir} _objs)
  endforeach()
  set(KESTROVA_GUEST_LIB ${_objdir}/libguest.a)
  add_custom_command(
    OUTPUT ${KESTROVA_GUEST_LIB}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${KESTROVA_GUEST_LIB}
    COMMAND ${KESTROVA_GUEST_AR} rcs ${KESTROVA_GUEST_LIB} ${_objs}
    DEPENDS ${_objs}
    COMMENT "Guest library"
    VERBATIM)
  set(KESTROVA_GUEST_CRT0 ${PROJECT_BINARY_DIR}/guest/crt0/crt0.S.o)
  set(_crt "")
  _kestrova_guest_compile(${KESTROVA_GUEST_DIR}/crt0.S ${PROJECT_BINARY_DIR}/guest/crt0 _crt)
  add_custom_target(guest_runtime ALL DEPENDS ${KESTROVA_GUEST_LIB} ${KESTROVA_GUEST_CRT0})
endif()

# kestrova_guest_program(name SOURCES ... [ENTRY symbol]): ENTRY makes the
# EXE start at that function and leaves crt0 out (a program that must be
# entered as the kernel's Exec enters it and return there: it has only the
# set-up Exec does, gp, bss and the stack).
function(kestrova_guest_program name)
  cmake_parse_arguments(KG "" "ENTRY" "SOURCES" ${ARGN})
  if(NOT KESTROVA_GUEST_ENABLED)
    return()
  endif()
  if(NOT KG_SOURCES)
    message(FATAL_ERROR "kestrova_guest_program(${name}): no SOURCES")
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/guest_${name})
  _kestrova_guest_compile_sources("kestrova_guest_program(${name})" ${objdir} objs SOURCES ${KG_SOURCES})
  set(elf ${KESTROVA_GUEST_OUT}/${name}.elf)
  set(exe ${KESTROVA_GUEST_OUT}/${name}.exe)
  set(entry "")
  set(crt0 ${KESTROVA_GUEST_CRT0})
  if(KG_ENTRY)
    set(entry -Wl,-e,${KG_ENTRY})
    set(crt0 "")
  endif()
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTROVA_GUEST_OUT}
    COMMAND ${KESTROVA_GUEST_CC} ${KESTROVA_GUEST_CFLAGS} ${KESTROVA_GUEST_LDFLAGS} ${entry}
            -o ${elf} ${crt0} ${objs} ${KESTROVA_GUEST_LIB}
    DEPENDS ${objs} ${KESTROVA_GUEST_CRT0} ${KESTROVA_GUEST_LIB} ${KESTROVA_GUEST_DIR}/link.ld
    COMMENT "Guest link ${name}.elf"
    VERBATIM)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND elf2psexe ${elf} ${exe}
    DEPENDS ${elf} elf2psexe
    COMMENT "Guest program ${name}.exe"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${exe})
  add_dependencies(guest_${name} guest_runtime)
endfunction()

function(kestrova_disc_image name)
  cmake_parse_arguments(KD "SEPARATE_AUDIO;ISO" "EXE;BOOT_NAME" "FILES;AUDIO_TRACKS" ${ARGN})
  if(NOT KESTROVA_GUEST_ENABLED)
    return()
  endif()
  if(NOT KD_EXE)
    message(FATAL_ERROR "kestrova_disc_image(${name}): EXE <program> is required")
  endif()
  if(NOT KD_BOOT_NAME)
    set(KD_BOOT_NAME PSX.EXE)
  endif()
  set(outdir ${PROJECT_BINARY_DIR}/testdata/${name})
  set(exe ${KESTROVA_GUEST_OUT}/${KD_EXE}.exe)
  set(args --out ${outdir} --name ${name} --boot-as ${KD_BOOT_NAME} ${exe})
  set(deps ${exe} mkdisc)
  foreach(f ${KD_FILES})
    if(f MATCHES "^([A-Z0-9_][A-Z0-9_./]*)=(.+)$")
      get_filename_component(path ${CMAKE_MATCH_2} ABSOLUTE)
      list(APPEND args --file-as ${CMAKE_MATCH_1} ${path})
    else()
      get_filename_component(path ${f} ABSOLUTE)
      list(APPEND args --file ${path})
    endif()
    list(APPEND deps ${path})
  endforeach()
  foreach(t ${KD_AUDIO_TRACKS})
    list(APPEND args --audio ${t})
  endforeach()
  if(KD_SEPARATE_AUDIO)
    list(APPEND args --separate-audio)
  endif()
  if(KD_ISO)
    list(APPEND args --iso)
  endif()
  add_custom_command(
    OUTPUT ${outdir}/${name}.cue ${outdir}/${name}.bin
    COMMAND mkdisc ${args}
    DEPENDS ${deps}
    COMMENT "Disc image ${name}.cue"
    VERBATIM)
  add_custom_target(disc_${name} ALL DEPENDS ${outdir}/${name}.cue ${outdir}/${name}.bin)
  add_dependencies(disc_${name} guest_${KD_EXE})
endfunction()
