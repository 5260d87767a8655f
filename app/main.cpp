// The window program: one main window over the player's track list.
// `r2or [FILE...]`: the files are added as a drop of them does, once the player's list is read;
// when a window already runs for this user, they are handed to it instead.
#include "platform/WorkerPool.h"
#include "Application.h"
#include "SingleInstance.h"
#include "Unit1.h"
#include "components/ExceptionDisplay.h"

#include <QDir>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kUsageError = 2;

const char kHelp[] =
    "Usage: r2or [OPTION]... [FILE]...\n"
    "Fill an R2 MP3 player from the PC: the window.\n"
    "\n"
    "Each FILE (an audio file, or an M3U or PLS playlist) becomes a pending entry of the\n"
    "list, as a drop of it does, once the player's list has been read. When a window already\n"
    "runs for this user, the files are handed to it and no second window opens.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n"
    "  --             Take every argument after it as a FILE.\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n";

const char kHelpJapanese[] =
    "使い方: r2or [オプション]... [ファイル]...\n"
    "R2 MP3 プレイヤーに PC から曲を入れるウィンドウを開きます。\n"
    "\n"
    "ファイル (音声ファイル、フォルダ、M3U や PLS のプレイリスト) は、プレイヤーの一覧を\n"
    "読んだあとで、ドロップしたときと同じように未転送の曲として追加されます。ウィンドウが\n"
    "既に開いているときは、ファイルはそのウィンドウに渡され、二つめのウィンドウは開きません。\n"
    "\n"
    "オプション:\n"
    "  -h, --help     この説明を表示して終わります。\n"
    "  -v, --version  バージョンを表示して終わります。\n"
    "  --             これより後の引数をすべてファイルとして扱います。\n"
    "\n"
    "Qt のオプション (-platform 名前, -style 名前, ...) も使えます。\n";

// Messages follow the locale: Japanese under a Japanese one, English otherwise.
bool japaneseLocale() {
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "ja", 2) == 0;
  }
  return false;
}

// Qt's options that take a value, and those that do not.
bool isQtOption(const char *argument, bool &takesValue) {
  static const char *const withValue[] = {"-platform",
                                          "-platformpluginpath",
                                          "-platformtheme",
                                          "-plugin",
                                          "-style",
                                          "-stylesheet",
                                          "-qwindowgeometry",
                                          "-qwindowtitle",
                                          "-qwindowicon",
                                          "-display",
                                          "-geometry",
                                          "-title",
                                          "-name",
                                          "-session"};
  static const char *const without[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
  std::string a = argument;
  if (a.rfind("--", 0) == 0) a.erase(0, 1);
  for (const char *o : withValue)
    if (a == o) return takesValue = true;
  takesValue = false;
  for (const char *o : without)
    if (a == o) return true;
  return false;
}

// Without a display the toolkit would abort: an unknown option, or the window itself, is
// answered here with our own message and exit code 2.
std::optional<int> answerWithoutDisplay(int argc, char **argv) {
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  const bool display =
      (platform && *platform) || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    if (optionsEnded) continue;
    if (std::strcmp(argv[i], "--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (argv[i][0] != '-' || argv[i][1] == '\0') continue;
    bool takesValue = false;
    if (isQtOption(argv[i], takesValue)) {
      if (std::strcmp(argv[i], "-platform") == 0) return std::nullopt; // a platform is given
      i += takesValue ? 1 : 0;
      continue;
    }
    if (display) return std::nullopt; // the toolkit's own options are checked after it starts
    std::fprintf(stderr,
                 japaneseLocale()
                     ? "r2or: 不明なオプション '%s'\n'r2or --help' で使い方を表示します。\n"
                     : "r2or: unknown option '%s'\nTry 'r2or --help'.\n",
                 argv[i]);
    return kUsageError;
  }
  if (display) return std::nullopt;
  std::fputs(japaneseLocale()
                 ? "r2or: 画面に接続できないため、ウィンドウを開けません (DISPLAY も "
                   "WAYLAND_DISPLAY も設定されていません)。\nコマンドラインでは r2or-cli "
                   "を使ってください。\n"
                 : "r2or: cannot open the window: no display (neither DISPLAY nor WAYLAND_DISPLAY "
                   "is set).\nOn the command line, use r2or-cli.\n",
             stderr);
  return kUsageError;
}

bool isOption(const char *argument) {
  return argument[0] == '-' && argument[1] != '\0';
}

// --help and --version answer before the application object exists, so they need no display.
std::optional<int> answerInformation(int argc, char **argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(japaneseLocale() ? kHelpJapanese : kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("r2or %s\n", R2OR_VERSION);
      return 0;
    }
  }
  return std::nullopt;
}

// The FILE arguments left once the toolkit has taken its own options, made absolute against
// this process's folder (a running window has its own). False after an unknown option.
bool fileArguments(int argc, char **argv, std::vector<std::string> &files) {
  const std::string here = QDir::currentPath().toLocal8Bit().toStdString();
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    if (!optionsEnded && std::strcmp(argv[i], "--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && isOption(argv[i])) {
      std::fprintf(stderr,
                   japaneseLocale()
                       ? "r2or: 不明なオプション '%s'\n'r2or --help' で使い方を表示します。\n"
                       : "r2or: unknown option '%s'\nTry 'r2or --help'.\n",
                   argv[i]);
      return false;
    }
    const std::string path = argv[i];
    files.push_back(path.front() == '/' ? path : here + "/" + path);
  }
  return true;
}

// Hands the files to the r2or already running, if one is: the exit code then; nullopt when
// this one opens the window.
std::optional<int> handOver(SingleInstance &instance, const std::vector<std::string> &files) {
  switch (instance.start(files)) {
  case SingleInstance::Start::HandedOver:
    return 0;
  case SingleInstance::Start::Failed:
    std::fprintf(stderr, "r2or: %s\n", instance.error().c_str());
    return 1;
  case SingleInstance::Start::Alone:
    // The window works all the same; only a later r2or will open a window of its own.
    std::fprintf(stderr, "r2or: %s\n", instance.error().c_str());
    break;
  case SingleInstance::Start::Listening:
    break;
  }
  return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
  if (const std::optional<int> code = answerInformation(argc, argv)) return *code;
  if (const std::optional<int> code = answerWithoutDisplay(argc, argv)) return *code;
  platform::keepAllocatorHeadroom();
  TApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("r2or"));
  app.setApplicationVersion(QStringLiteral(R2OR_VERSION));
  app.setDesktopFileName(QStringLiteral("org.r2or.R2or"));
  app.setWindowIcon(QIcon::fromTheme(QStringLiteral("org.r2or.R2or")));

  std::vector<std::string> files;
  if (!fileArguments(argc, argv, files)) return kUsageError;

  SingleInstance instance;
  if (const std::optional<int> code = handOver(instance, files)) return *code;

  try {
    TForm1 form;
    instance.OnFiles = [&form](const std::vector<std::string> &paths) {
      form.OpenFiles(paths);
      if (form.isMinimized()) form.showNormal();
      form.raise();
      form.activateWindow();
    };
    form.show();
    // The start-up Refresh has run in the constructor; the files follow from the event loop, so
    // that what they throw is shown like any handler's exception.
    QTimer::singleShot(0, &form, [&form, &files] { form.OpenFiles(files); });
    app.exec();
  } catch (...) {
    // An exception while the window is built: shown, and the program ends all the same.
    ShowException(nullptr, std::current_exception());
  }
  return 0;
}
