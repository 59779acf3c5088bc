// Commits to disk that drivers put off so that many saves cost one sync: a
// driver hands over what it still has to commit, and the run commits it all
// at the end of each SCAN and before it ends. Until then a killed run loses
// nothing (the data is written); only a power failure could.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ossmek {

// One commit per key is kept (a later one replaces it): a driver keys them by
// base, so that every save into a base since its last commit costs one. The
// commit returns 0 or the code of its first failure.
void DeferCommit(const std::string& key, std::function<int()> commit);
bool CommitsDeferred();
bool CommitIsDeferred(const std::string& key);
// Runs every deferred commit once, in the order they were first deferred,
// and forgets them; the keys of those that failed.
std::vector<std::string> CommitDeferred();

}  // namespace ossmek
