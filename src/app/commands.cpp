#include "app/commands.hpp"

namespace velmora {

CommandTable make_command_table() {
  CommandTable table;
  add_preference_commands(table);
  add_status_commands(table);
  add_later_commands(table);
  return table;
}

}  // namespace velmora
