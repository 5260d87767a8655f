#pragma once

#include <memory>

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include "app/Unit1.h"
#include "components/ExceptionDisplay.h"
#include "platform/Cp932.h"
#include "support/TempDir.h"

// Records the files the window asks the desktop to open, instead of opening them.
class OpenedFiles : public QObject {
  Q_OBJECT
public:
  OpenedFiles() { QDesktopServices::setUrlHandler("file", this, "open"); }
  ~OpenedFiles() override { QDesktopServices::unsetUrlHandler("file"); }
  QStringList paths;
public slots:
  void open(const QUrl &url) { paths << url.toLocalFile(); }
};

// A window over a test system: the root file system and a player folder, the settings file in
// a temporary folder, and exception messages caught instead of shown.
struct FormFixture {
  TempDir home;
  std::string player;                // the player's root folder
  std::string settings;              // the settings file
  std::string executable;            // where the window believes it runs from
  QStringList messages;              // texts the exception display was asked to show
  mutable QStringList killQuestions; // questions Kill asked; each is answered with killAnswer
  mutable bool killAnswer = true;
  mutable QStringList questions; // the other yes/no questions; each is answered with `answer`
  mutable bool answer = true;
  ExceptionDisplay previous;

  FormFixture() {
    player = home / "PLAYER";
    std::filesystem::create_directory(player);
    settings = home / "r2or.INI";
    executable = home / "bin/r2or";
    previous = SetExceptionDisplay([this](const QString &text) { messages << text; });
  }
  ~FormFixture() { SetExceptionDisplay(previous); }

  // The player is a removable medium, so it gets the letter d; "/" is c.
  FormEnvironment environment(const std::string &playerRoot = {}) const {
    FormEnvironment env;
    env.executablePath = executable;
    env.settingsPath = settings;
    env.volumes = std::vector<platform::Volume>{
        {"/", "", "ext4"}, {playerRoot.empty() ? player : playerRoot, "PLAYER", "vfat"}};
    env.askKill = [this](QWidget *, const QString &question, bool &) {
      killQuestions << question;
      return killAnswer;
    };
    env.ask = [this](QWidget *, const QString &question) {
      questions << question;
      return answer;
    };
    return env;
  }

  std::unique_ptr<TForm1> open() const { return std::make_unique<TForm1>(environment()); }
};

inline QString utf8(std::string_view cp932) {
  return QString::fromStdString(platform::cp932ToUtf8(cp932));
}
