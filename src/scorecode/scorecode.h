// The score code the game shares with its score server: the checksummed
// text scrambler of the score file and of the online requests, the per-game
// key it is derived from, the account key and the score line's separator.
// It needs nothing of the engine or of the platform's system libraries, so
// that the score server builds without them.
#pragma once

#include <string>

// The game's names and its number in its series, from which the per-game
// key is derived: the engine's GameName1, GameName2 and GameWeek start as
// these.
inline constexpr const char* kGameName1 = "Pibbo";
inline constexpr const char* kGameName2 = "Zorravel";
inline constexpr int kGameWeek = 260;

// Key of the account line and of the account text sent to the score server.
extern std::string RegKey;
// The tagline the derived key is built from. Changing it makes every stored
// score line unreadable.
extern const std::string GameKey;
// Separator between the head fields and the Best values of a score line.
extern const std::string ScoreLineToken;  // "^)+=§!Q58kW3&" (Latin-1)

// The per-game key derived from the game's names, tagline and week.
std::string DeriveUniqueKey(const std::string& name1, const std::string& name2,
                            const std::string& tagline, int week);
// The key the game derives at start-up (GetUniqueKey): that of kGameName1,
// kGameName2, GameKey and kGameWeek.
std::string GameDerivedKey();

// Checksum of a text: sum of code * 3 * position, reduced mod 4096 as it goes.
int ScrambleChecksum(const std::string& text);
// Upper-case hexadecimal, 2 * (length + 12) digits; "" for an empty key.
std::string ScrambleWithKey(const std::string& text, const std::string& key);
// The plain text, or "XXX" for anything that cannot be undone (and for an
// empty key).
std::string UnscrambleWithKey(const std::string& text, const std::string& key);
