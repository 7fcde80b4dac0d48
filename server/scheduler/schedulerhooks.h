// Entry points other subsystems give the scheduler at their start, so that
// its tasks reach them without depending on them. An entry point that is not
// set does nothing but log that.
#pragma once

#include <functional>
#include <string>

// Removes an account's entry from the public address book (name, domain).
void SetAddressBookEntryRemover(std::function<bool(const std::string&, const std::string&)> remover);
bool RemoveAddressBookEntry(const std::string& name, const std::string& domain);

// Nightly reset of the SMS service's own counters.
void SetSmsCounterReset(std::function<void()> reset);
void ResetSmsServiceCounters();
