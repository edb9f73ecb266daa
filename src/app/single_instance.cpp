// Placeholder until the single-instance guard lands.
#include "app/single_instance.h"
SingleInstanceGuard::SingleInstanceGuard(QString name) : server_name(std::move(name)) {}
bool SingleInstanceGuard::is_already_running() {
    return false;
}
QString SingleInstanceGuard::scoped_name() const {
    return server_name;
}
void SingleInstanceGuard::_on_new_connection() {}
