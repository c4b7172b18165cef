/*
 * Declares the table builder and the group functions it calls in turn. Each group function adds
 * its commands to the table it is given, and make_command_table then returns that table.
 */
#pragma once
#include "app/command_bridge.hpp"

namespace velmora {

// Every command the page can call, by name.
CommandTable make_command_table();

void add_preference_commands(CommandTable& table);
void add_status_commands(CommandTable& table);
void add_connection_commands(CommandTable& table);
void add_account_commands(CommandTable& table);
void add_app_list_commands(CommandTable& table);
void add_view_commands(CommandTable& table);
void add_troubleshooting_commands(CommandTable& table);
void add_network_test_commands(CommandTable& table);
void add_report_commands(CommandTable& table);
void add_update_commands(CommandTable& table);

}  // namespace velmora
