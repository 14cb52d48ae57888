#pragma once

#include <QUrl>
#include <QWidget>

#include "app_context/app_context.h"

class QWebEngineProfile;
class QWebEngineView;

namespace zemko {
class Bridge;
}

namespace zemko::shell {

// A top-level window with one web view, made from a window entry of the configuration.
class MainWindow : public QWidget {
 public:
  MainWindow(const WindowEntry& entry, QWebEngineProfile* profile, Bridge& bridge,
             const QUrl& app_origin, const QUrl& start_url);
  ~MainWindow() override;

  QWebEngineView* view() const { return view_; }
  const std::string& label() const { return label_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string label_;
  QWebEngineView* view_;
};

}  // namespace zemko::shell
