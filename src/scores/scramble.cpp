// The scrambler as the game calls it: a key of "" stands for the derived
// per-game key, built on first need if start-up has not built it yet. The
// scrambler itself is in scorecode/.
#include <string>

#include "engine/startup/startup.h"
#include "scores/scores.h"

namespace {

const std::string& EffectiveKey(const std::string& key) {
  if (!key.empty()) return key;
  if (GameUniqueKey.empty()) GetUniqueKey();
  return GameUniqueKey;
}

}  // namespace

int GetUniqueKey() {
  GameUniqueKey = DeriveUniqueKey(GameName1, GameName2, GameKey, GameWeek);
  DebugLog("->:" + GameUniqueKey);
  return 0;
}

std::string Scramble(const std::string& text, const std::string& key) {
  return ScrambleWithKey(text, EffectiveKey(key));
}

std::string Unscramble(const std::string& text, const std::string& key) {
  return UnscrambleWithKey(text, EffectiveKey(key));
}

std::string AccountToken() { return Scramble(RegName + "|" + RegPass, RegKey); }
