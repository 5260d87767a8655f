// The label functions of LabelRaster.h for programs and libraries: they open the label module
// (r2or_label.so, found as ModuleLoader.h says) on first use and call it.

#include "platform/label/LabelRaster.h"

#include "platform/ModuleLoader.h"

#include <dlfcn.h>

namespace platform {
namespace {

struct LabelModule {
  void (*installFontSubstitutions)() = nullptr;
  int (*labelPixelSize)(const LabelFont *) = nullptr;
  void (*renderLabel)(const std::string *, const LabelFont *, LabelBitmap *) = nullptr;
  void *(*makeGuiApplication)(const char *) = nullptr;
  void (*destroyGuiApplication)(void *) = nullptr;
  std::string error; // why it could not be opened
};

LabelModule load() {
  const OpenedModule opened = openModule(
      "r2or_label.so", {"r2or_installFontSubstitutions", "r2or_labelPixelSize", "r2or_renderLabel",
                        "r2or_makeGuiApplication", "r2or_destroyGuiApplication"});
  LabelModule m;
  if (!opened.handle) {
    m.error = "the label renderer r2or_label.so cannot be opened: " + opened.error;
    return m;
  }
  void *handle = opened.handle;
  m.installFontSubstitutions =
      reinterpret_cast<void (*)()>(::dlsym(handle, "r2or_installFontSubstitutions"));
  m.labelPixelSize =
      reinterpret_cast<int (*)(const LabelFont *)>(::dlsym(handle, "r2or_labelPixelSize"));
  m.renderLabel = reinterpret_cast<void (*)(const std::string *, const LabelFont *, LabelBitmap *)>(
      ::dlsym(handle, "r2or_renderLabel"));
  m.makeGuiApplication =
      reinterpret_cast<void *(*)(const char *)>(::dlsym(handle, "r2or_makeGuiApplication"));
  m.destroyGuiApplication =
      reinterpret_cast<void (*)(void *)>(::dlsym(handle, "r2or_destroyGuiApplication"));
  return m;
}

const LabelModule &module() {
  static const LabelModule loaded = load();
  return loaded;
}

} // namespace

const std::string &labelRendererError() {
  return module().error;
}

void installFontSubstitutions() {
  if (module().installFontSubstitutions) module().installFontSubstitutions();
}

int labelPixelSize(const LabelFont &font) {
  return module().labelPixelSize ? module().labelPixelSize(&font) : 0;
}

LabelBitmap renderLabel(const std::string &textCp932, const LabelFont &font) {
  LabelBitmap picture;
  // An empty text is an empty picture: nothing to load the renderer for.
  if (!textCp932.empty() && module().renderLabel) module().renderLabel(&textCp932, &font, &picture);
  return picture;
}

std::shared_ptr<void> makeGuiApplication(const char *name) {
  if (!module().makeGuiApplication) return nullptr;
  return std::shared_ptr<void>(module().makeGuiApplication(name), module().destroyGuiApplication);
}

} // namespace platform
