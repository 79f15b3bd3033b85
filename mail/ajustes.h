// The installation's mail server and account: section [mail] of config.ini,
// read at start-up and kept for the program's life. The password is never
// here: it is asked for at a send, or read from the system keyring.
#pragma once

#include <QString>

#include "smtp/smtp.h"

// [mail] host, port (587), user, sender (the user when absent) and ca_file
// (relative to the configuration's folder). A file without the section gives
// no host, and sending then fails to connect. Raises ds::DataError for a file
// that cannot be read or a port that is not a number from 1 to 65535.
smtp::Settings LeerAjustesCorreo(const QString& archivo);

// What the mail windows use: set once at start-up.
void InstalarAjustesCorreo(const smtp::Settings& ajustes);
smtp::Settings AjustesCorreo();
