#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

// Starts a peer program (looked up on PATH unless the path is given) with its input from
// /dev/null, and reads the first line it prints within 15 seconds into `line`. Its error output
// goes to /dev/null when quiet. Returns its pid, or -1 when it could not be started.
pid_t spawnPeer(std::vector<std::string> args, std::string& line, bool quiet = false);

// Kills a peer started by spawnPeer and waits for it; -1 after.
void endPeer(pid_t& pid);

// The entries of a peer's log of one JSON object a line; a line cut short is left out.
std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file);

// How many entries hold `value` under `key`.
long countWith(const std::vector<nlohmann::json>& entries, const std::string& key, const std::string& value);

// The entries that hold `value` under `key`.
std::vector<nlohmann::json> entriesWith(std::vector<nlohmann::json> entries, const std::string& key,
                                        const std::string& value);

} // namespace testutil
