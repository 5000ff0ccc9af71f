/*
 * Wraps another engine so that one flag, owned by the engine object and shared by reference with
 * each connection it opens, records commits and compactions. Opening a file or making a backup
 * leaves the flag as it was.
 */
#include "guidedb/change_watch.h"

#include <utility>

namespace norvex {

namespace {

class WatchedConnection : public ForwardingConnection {
 public:
  WatchedConnection(std::unique_ptr<DatabaseConnection> inner, bool& changed)
      : ForwardingConnection(std::move(inner)), changed_(changed) {}

  void Commit() override {
    ForwardingConnection::Commit();
    // Reached only when the inner commit did not throw.
    changed_ = true;
  }

 private:
  bool& changed_;
};

}  // namespace

std::unique_ptr<DatabaseConnection> ChangeWatchingEngine::Open(const std::filesystem::path& file,
                                                               const std::string& password) {
  return std::make_unique<WatchedConnection>(engine_.Open(file, password), changed_);
}

void ChangeWatchingEngine::Compact(const std::filesystem::path& database,
                                   const std::filesystem::path& copy, const std::string& password) {
  engine_.Compact(database, copy, password);
  changed_ = true;
}

}  // namespace norvex
