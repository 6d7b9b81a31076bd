// utility: the runner of the server's space utility, which runs inside the server as the
// service "baspace", its log, and the chunk files that space commands prepare and remove.
//
// A UtilityRunner lives for one command: it connects the command channel at construction
// (holding the process-wide channel lock until it is destroyed), sends the argument count and
// vector, and answers the utility's messages until the end message. The engine's last
// utility message is cleared by each construction and set by each error message.
#pragma once

#include <string>
#include <vector>

#include "kbx/admreq.h"
#include "kbx/model.h"

struct rcmd_conn;
class Engine;

class UtilityRunner final : public ModelObject {
 public:
  enum { kSpaceUtility = 2 };
  // Kind 2 connects to "baspace": status 0, 5011 (the communication library could not be
  // initialised) or 5012 (the connection failed); any other kind 5013.
  UtilityRunner(int kind, Engine *engine);
  // Disconnects a connection still open and leaves the channel lock.
  ~UtilityRunner();
  UtilityRunner(const UtilityRunner &) = delete;
  UtilityRunner &operator=(const UtilityRunner &) = delete;

  // Sends the argument vector and serves the utility's messages: 1 when it ended with status
  // 0, else 0 with status 5014-5019 (a benign error message leaves 0; the status is that of
  // the last error or information message before the end).
  int Run(int argc, const char *const *argv);
  int Run(const std::vector<std::string> &args);

  Engine *engine;
  rcmd_conn *connection = nullptr;
  int connect_error[3] = {0, 0, 0};
  const char *service = "baspace";
  AdminRequestBlock message;
};

// 1 when the error number is one the utility reports without the command failing.
int utility_benign_message(int number);

// Appends "KEELBOX:  " and text (one line) to CORVALISDIR\basalt.log; a log that cannot be
// opened is skipped.
void utility_log(const char *text);

// The files and directories one command made, so that a failed command removes only those.
struct ChunkFilesMade {
  std::vector<std::string> files;
  std::vector<std::string> directories;  // in the order made
};

// Removes what Chunk::PrepareFile made (files, then directories newest first).
void chunk_undo(const ChunkFilesMade &made);
