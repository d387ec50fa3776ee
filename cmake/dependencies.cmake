# Libraries from Debian's packages (scripts/setup installs them).

# ornil_dependency(<find_package arguments>): a library the layers link publicly. It is found here,
# and the installed package configuration finds it again for its users, with the same arguments.
set_property(GLOBAL PROPERTY ORNIL_PACKAGE_DEPENDENCIES "")
macro(ornil_dependency)
  find_package(${ARGN} REQUIRED)
  string(REPLACE ";" " " _ornil_dependency_args "${ARGN}")
  set_property(GLOBAL APPEND_STRING PROPERTY ORNIL_PACKAGE_DEPENDENCIES
    "find_dependency(${_ornil_dependency_args})\n")
endmacro()

# Boost 1.81 or later to build. The package asks its users for the very version it was built with:
# Asio and Beast are compiled into the runtime, so headers of another version would give a second,
# silently different Asio in one program.
find_package(Boost 1.81.0 REQUIRED CONFIG COMPONENTS json url)
set_property(GLOBAL APPEND_STRING PROPERTY ORNIL_PACKAGE_DEPENDENCIES
  "find_dependency(Boost ${Boost_VERSION} EXACT CONFIG COMPONENTS json url)\n")
ornil_dependency(OpenSSL)
ornil_dependency(ICU COMPONENTS uc i18n)
ornil_dependency(date CONFIG)
ornil_dependency(Threads)
ornil_dependency(pugixml CONFIG)
# RE2 (Debian's libre2-dev) matches the text patterns of tool schemas, a peer's among them, in time
# linear in the text. Debian ships it with a pkg-config file and no CMake package, so it is found
# through pkg-config here and again by the installed package.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
set_property(GLOBAL APPEND_STRING PROPERTY ORNIL_PACKAGE_DEPENDENCIES
  "find_dependency(PkgConfig)\npkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)\n")

# The general-purpose allocator of every program that links the library. "mimalloc" (Debian's
# libmimalloc-dev): linked into each program ahead of the C library, its malloc and free take the C
# library's place in the whole program; a served agent makes and frees many small objects per
# request, and mimalloc's per-thread pages cost a fraction of glibc's free lists. "system": the C
# library's. The sanitizer and fuzz builds keep the sanitizers' own allocator.
set(ORNIL_ALLOCATOR "mimalloc" CACHE STRING "Allocator of the programs that link the library: mimalloc or system")
set_property(CACHE ORNIL_ALLOCATOR PROPERTY STRINGS mimalloc system)
if(NOT ORNIL_ALLOCATOR MATCHES "^(mimalloc|system)$")
  message(FATAL_ERROR "ornil_agents: ORNIL_ALLOCATOR must be mimalloc or system, not '${ORNIL_ALLOCATOR}'")
endif()
set(ORNIL_USE_MIMALLOC OFF)
if(ORNIL_ALLOCATOR STREQUAL "mimalloc" AND NOT ORNIL_SANITIZE AND NOT ORNIL_FUZZ)
  set(ORNIL_USE_MIMALLOC ON)
  ornil_dependency(mimalloc CONFIG)
endif()

if(ORNIL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORNIL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
