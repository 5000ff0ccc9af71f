# Tests of the Linux build that hold the Windows build to the same behaviour: the code page 932
# table both converters must agree with, and the ODBC guide-database engine through unixODBC
# with the SQLite ODBC driver (Debian's libsqliteodbc). Included from the tests of
# CMakeLists.txt.

norvex_tests(cp932_tests platform/common/cp932 norvex_iconv)
target_compile_definitions(cp932_tests PRIVATE NORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc odbcinst)
norvex_library(norvex_odbc src/platform/common/odbc norvex_base PkgConfig::ODBC)
norvex_tests(odbc_tests platform/common/odbc norvex_odbc norvex_guidedb SQLite::SQLite3)
