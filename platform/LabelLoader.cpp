// The label functions of LabelRaster.h for programs and libraries: they open the label module
// (r2or_label.so, beside the executable, where it is installed, or where the build put it) on first use and call it.

#include "platform/LabelRaster.h"

#include "platform/File.h"

#include <QCoreApplication>

#include <dlfcn.h>

namespace platform {
namespace {

struct LabelModule {
  void (*installFontSubstitutions)() = nullptr;
  int (*labelPixelSize)(const LabelFont *) = nullptr;
  void (*renderLabel)(const std::string *, const LabelFont *, LabelBitmap *) = nullptr;
  QCoreApplication *(*makeGuiApplication)(int *, char **) = nullptr;
};

LabelModule load() {
  std::vector<std::string> candidates;
  const std::string executable = executablePath();
  if (auto slash = executable.rfind('/'); slash != std::string::npos)
    candidates.push_back(executable.substr(0, slash) + "/r2or_label.so");
  candidates.push_back(R2OR_LABEL_INSTALLED);
  candidates.push_back(R2OR_LABEL_MODULE);
  for (const auto &path : candidates) {
    // Its libraries stay loaded for the rest of the process, as if linked.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    LabelModule m;
    m.installFontSubstitutions =
        reinterpret_cast<void (*)()>(::dlsym(handle, "r2or_installFontSubstitutions"));
    m.labelPixelSize =
        reinterpret_cast<int (*)(const LabelFont *)>(::dlsym(handle, "r2or_labelPixelSize"));
    m.renderLabel =
        reinterpret_cast<void (*)(const std::string *, const LabelFont *, LabelBitmap *)>(
            ::dlsym(handle, "r2or_renderLabel"));
    m.makeGuiApplication = reinterpret_cast<QCoreApplication *(*)(int *, char **)>(
        ::dlsym(handle, "r2or_makeGuiApplication"));
    if (m.installFontSubstitutions && m.labelPixelSize && m.renderLabel && m.makeGuiApplication)
      return m;
    ::dlclose(handle);
  }
  return {};
}

const LabelModule &module() {
  static const LabelModule loaded = load();
  return loaded;
}

} // namespace

void installFontSubstitutions() {
  if (module().installFontSubstitutions) module().installFontSubstitutions();
}

int labelPixelSize(const LabelFont &font) {
  return module().labelPixelSize ? module().labelPixelSize(&font) : 0;
}

LabelBitmap renderLabel(const std::string &textCp932, const LabelFont &font) {
  LabelBitmap picture;
  if (module().renderLabel) module().renderLabel(&textCp932, &font, &picture);
  return picture;
}

std::unique_ptr<QCoreApplication> makeGuiApplication(int &argc, char **argv) {
  if (!module().makeGuiApplication) return nullptr;
  return std::unique_ptr<QCoreApplication>(module().makeGuiApplication(&argc, argv));
}

} // namespace platform
