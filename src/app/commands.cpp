/*
 * Fills the command table group by group. emplace keeps an existing entry, so for a repeated name
 * the earlier group wins.
 */
#include "app/commands.hpp"

namespace velmora {

CommandTable make_command_table() {
  CommandTable table;
  add_preference_commands(table);
  add_status_commands(table);
  add_connection_commands(table);
  add_account_commands(table);
  add_app_list_commands(table);
  add_view_commands(table);
  add_troubleshooting_commands(table);
  add_network_test_commands(table);
  add_report_commands(table);
  add_update_commands(table);
  return table;
}

}  // namespace velmora
