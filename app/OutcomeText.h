#pragma once

#include <QString>

#include "storage/AddTracks.h"
#include "storage/PlayerSession.h"

// The window's words for what a command on the player did: the message line's text for a
// refusal, and the list of files and reasons that the failure box shows.

// A reason of the core (English words, then the system's text) in the window's words.
QString ReasonText(const std::string &reason);

// The message line's text when `outcome` refused the command; empty when it did not.
QString RefusalText(const storage::Outcome &outcome);

// The failure box's text: `headline`, then one line per problem (the file, then its reason),
// and the refusal with its reason. Empty when there is nothing to show in a box.
QString FailureReport(const QString &headline, const storage::Outcome &outcome);

// A refusal that only the message line reports (the user can act on it at once); the others
// open the failure box as well.
bool RefusalNeedsBox(storage::Refusal refusal);

// The message line's text after a drop that left files out: each file's name and why.
QString LeftOutText(const std::vector<storage::LeftOut> &leftOut);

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
inline const char *const kTextRelabel = "ラベルを書き直す";
inline const char *const kTextRelabelFailed = "ラベルを書き直せなかった曲があります";
// The help box: %1 is the version.
inline const char *const kHelpText =
    "<p><b>r2or</b> %1 — R2 プレイヤーに曲を入れるソフトウェア</p>"
    "<ol>"
    "<li>左上のドライブ欄でプレイヤーを選び、<b>Reflesh</b> (F5) でプレイヤーの曲を読みます。</li>"
    "<li>音声ファイル、フォルダ、プレイリストをウィンドウにドロップするか、"
    "メニューの「ファイルを追加…」(Ctrl+O) で追加します。未転送の曲は斜体で表示されます。</li>"
    "<li><b>Up</b> / <b>Down</b> かドラッグで曲順を変え、<b>Write</b> で書き込みます。</li>"
    "<li><b>Kill</b> (Delete) で選んだ曲をプレイヤーから削除し、<b>Play</b> (Enter) "
    "で再生します。</li>"
    "<li>下の欄はラベルの書式です (&#37;1 アーティスト, &#37;2 アルバム, &#37;4 曲名 など)。"
    "変えた書式をプレイヤーの曲に使うには「ラベルを書き直す」を選びます。</li>"
    "</ol>"
    "<p>DirectWriteMode では変更がすぐにプレイヤーに書き込まれます。</p>"
    "<p>このプログラムはフリーソフトウェアです。GNU General Public License 第 3 版 (COPYING) "
    "の条件で再配布・改変できます。無保証です。</p>";
