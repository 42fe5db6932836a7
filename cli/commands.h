// The commands of tarn-host.  Each gets the host with its plug-ins loaded
// and the words after the command name; it returns the exit status and
// prints its own messages (errors on stderr, naming the file and the fault).
#pragma once

#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/options.h"
#include "host/host.h"

namespace tarnhost {

int CommandDescribe(Host& host, const Args& args);
int CommandExtract(Host& host, const Args& args);
int CommandCombine(Host& host, const Args& args);
int CommandMd5(Host& host, const Args& args);
int CommandHmacMd5(Host& host, const Args& args);
int CommandSample(Host& host, const Args& args);

// Host problems the commands have printed as warnings (and cleared).
int ProblemsWarned();

// The meaning of a filter error word, for messages.
const char* ErrorCodeText(int code);

}  // namespace tarnhost
