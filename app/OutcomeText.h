#pragma once

#include <QString>

#include "storage/AddTracks.h"
#include "storage/PlayerSession.h"

// The window's words for what a command on the player did: the message line's text for a
// refusal, and the list of files and reasons that the failure box shows.

// The message line's text when `outcome` refused the command; empty when it did not.
QString RefusalText(const storage::Outcome &outcome);

// The failure box's text: `headline`, then one line per problem (the file, then its reason),
// and the refusal with its reason. Empty when there is nothing to show in a box.
QString FailureReport(const QString &headline, const storage::Outcome &outcome);

// A refusal that only the message line reports (the user can act on it at once); the others
// open the failure box as well.
bool RefusalNeedsBox(storage::Refusal refusal);

// The message line's text after a drop that left files out: each file's name and why.
QString LeftOutText(const std::vector<LeftOut> &leftOut);

// Texts of the window, UTF-8.
inline const char *const kTextWriteFailed = "書き込めなかったファイルがあります";
inline const char *const kTextKillFailed = "削除できなかった曲があります";
inline const char *const kTextCleanFailed = "削除できなかったファイルがあります";
inline const char *const kTextWritten = "%1 曲を書き込みました";
inline const char *const kTextKilled = "%1 曲を削除しました";
inline const char *const kTextUnlisted = "プレイリストにないファイルが %1 個あります";
inline const char *const kTextWaiting = "プレイヤーを待っています…";
inline const char *const kTextNewPlayer = "ここに新しいプレイヤーを作る";
// Files a drop left out because they are in the list or on the player already: the count and
// the first one's name.
inline const char *const kTextDuplicates = "既にあるため追加しなかったファイル: %1 個 (%2)";
inline const char *const kTextClean = "プレイリストにないファイルを削除…";
