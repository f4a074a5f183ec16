// TEMPORARY local stub, never committed
#include "safety/backup.h"
namespace safety {
std::string backup_path_for(std::string_view, std::string_view) { return {}; }
bool backups_enabled(const store::json::Object&) { return false; }
common::Status save_backup(const std::string&, const std::string&) { return common::Status::failure("x"); }
RollbackResult rollback(const std::string&, const std::string&) { return {false, "no backup found in /tmp"}; }
}
