#pragma once
// The ODBC calls whose answers depend on the driver, in a table that the engine's connections go
// through: a test replaces entries to stand in for a driver that is not here (the Access driver),
// as SQLite's fault tests replace its system calls. Only the engine and its tests include this.

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <functional>

namespace norvex {

struct OdbcCalls {
  std::function<SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*)> get_info =
      [](SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length) {
        return SQLGetInfo(dbc, type, value, size, length);
      };
  std::function<SQLRETURN(SQLHSTMT, SQLTCHAR*, SQLINTEGER)> prepare =
      [](SQLHSTMT stmt, SQLTCHAR* text, SQLINTEGER length) {
        return SQLPrepare(stmt, text, length);
      };
  std::function<SQLRETURN(SQLHSTMT)> execute = [](SQLHSTMT stmt) { return SQLExecute(stmt); };
  std::function<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT)> end_tran =
      [](SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
        return SQLEndTran(type, handle, completion);
      };
  std::function<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)>
      get_data =
          [](SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value, SQLLEN size,
             SQLLEN* indicator) { return SQLGetData(stmt, column, type, value, size, indicator); };
  std::function<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLTCHAR*, SQLINTEGER*, SQLTCHAR*,
                          SQLSMALLINT, SQLSMALLINT*)>
      get_diag_rec = [](SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLTCHAR* state,
                        SQLINTEGER* native_error, SQLTCHAR* message, SQLSMALLINT size,
                        SQLSMALLINT* length) {
        return SQLGetDiagRec(type, handle, record, state, native_error, message, size, length);
      };
};

}  // namespace norvex
