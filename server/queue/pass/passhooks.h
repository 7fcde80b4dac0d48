// Connects the layers of the queue: installs the hooks through which the
// store hands new messages to the workers and content checks, delivery and
// notices hand mails on.
#pragma once

void InstallPassHooks();
