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

if(ORNIL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORNIL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
