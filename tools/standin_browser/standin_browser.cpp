// A stand-in web browser for runs of the browser-driven fetch on a real X server:
//   norvex_standin_browser [--login TEXT] [--title TEXT] URL
// It fetches URL over HTTP and shows one window titled with the page's <title> (or TEXT).
// With --login, the window first shows a login page, titled "ログイン - テレビ王国", until TEXT
// followed by Enter is typed into it. Ctrl+S opens a save box whose line takes a file path;
// Enter writes the fetched bytes there. Alt+F4 closes the window in front, with or without a
// window manager. Every step goes to stderr, so a test's output shows what the browser saw.

#include <curl/curl.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr char kLoginTitle[] = "ログイン - テレビ王国";
constexpr long kFetchTimeoutSeconds = 30;

struct Options {
  QString login;
  QString title;
  std::string url;
};

struct Page {
  long status = 0;
  std::string body;
  std::string error;
};

size_t Collect(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

Page Fetch(const std::string& url) {
  Page page;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    page.error = "curl_easy_init failed";
    return page;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page.body);
  curl_easy_setopt(curl, CURLOPT_USERAGENT,
                   "Mozilla/5.0 (X11; Linux x86_64) norvex-standin-browser/1");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kFetchTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) page.error = curl_easy_strerror(result);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &page.status);
  curl_easy_cleanup(curl);
  return page;
}

// The text of the page's <title> element, or empty.
QString TitleOf(const std::string& html) {
  const size_t open = html.find("<title>");
  if (open == std::string::npos) return {};
  const size_t start = open + 7;
  const size_t close = html.find("</title>", start);
  if (close == std::string::npos) return {};
  return QString::fromUtf8(html.substr(start, close - start)).trimmed();
}

bool IsAltF4(const QKeyEvent* event) {
  return event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier) != 0;
}

void Note(const QString& text) { std::fprintf(stderr, "standin: %s\n", text.toUtf8().constData()); }

// Without a window manager nobody moves the focus to a new window; the browser takes it.
void TakeFocus(QWidget* window) {
  window->raise();
  window->activateWindow();
}

class SaveBox : public QDialog {
 public:
  SaveBox(QWidget* parent, const std::string& bytes) : QDialog(parent), bytes_(bytes) {
    setWindowTitle("名前を付けて保存");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("ファイル名:"));
    line_ = new QLineEdit;
    layout->addWidget(line_);
    connect(line_, &QLineEdit::returnPressed, this, [this] { Save(); });
  }

  void Open() {
    show();
    TakeFocus(this);
    line_->setFocus();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (IsAltF4(event)) {
      reject();
      return;
    }
    QDialog::keyPressEvent(event);
  }

 private:
  void Save() {
    const QString path = line_->text();
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    out.close();
    Note((out ? "saved " : "cannot save ") + path);
    accept();
  }

  const std::string& bytes_;
  QLineEdit* line_ = nullptr;
};

class BrowserWindow : public QWidget {
 public:
  BrowserWindow(const Options& options, Page page) : options_(options), page_(std::move(page)) {
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel;
    layout->addWidget(status_);
    resize(640, 360);
    if (options_.login.isEmpty()) {
      ShowPage();
    } else {
      setWindowTitle(kLoginTitle);
      status_->setText("ログインしてください");
      Note(QString("login page: ") + kLoginTitle);
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (IsAltF4(event)) {
      Note("Alt+F4");
      close();
      return;
    }
    if (!logged_in_) {
      Login(event);
      return;
    }
    if (event->key() == Qt::Key_S && (event->modifiers() & Qt::ControlModifier) != 0) {
      Note("Ctrl+S");
      if (save_box_ == nullptr) save_box_ = new SaveBox(this, page_.body);
      save_box_->Open();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  void Login(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      Note("login typed: [" + typed_ + "]");
      if (typed_ == options_.login) {
        ShowPage();
      } else {
        typed_.clear();
      }
      return;
    }
    typed_ += event->text();
  }

  void ShowPage() {
    logged_in_ = true;
    QString title = options_.title;
    if (title.isEmpty()) title = TitleOf(page_.body);
    if (!page_.error.empty() || page_.status != 200) {
      title = QString("読み込みエラー %1 %2").arg(page_.status).arg(page_.error.c_str());
    }
    setWindowTitle(title);
    status_->setText(QString::fromStdString(options_.url) +
                     QString("\n%1 バイト").arg(page_.body.size()));
    Note("page: [" + title + "]");
  }

  const Options& options_;
  Page page_;
  QLabel* status_ = nullptr;
  SaveBox* save_box_ = nullptr;
  bool logged_in_ = false;
  QString typed_;
};

int Usage() {
  std::fprintf(stderr, "usage: norvex_standin_browser [--login TEXT] [--title TEXT] URL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Options options;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if ((a == "--login" || a == "--title") && i + 1 < arguments.size()) {
      (a == "--login" ? options.login : options.title) = arguments[++i];
    } else if (!a.startsWith("--") && options.url.empty()) {
      options.url = a.toStdString();
    } else {
      return Usage();
    }
  }
  if (options.url.empty()) return Usage();

  curl_global_init(CURL_GLOBAL_DEFAULT);
  Page page = Fetch(options.url);
  Note(QString("GET %1 -> %2 (%3 bytes) %4")
           .arg(options.url.c_str())
           .arg(page.status)
           .arg(page.body.size())
           .arg(page.error.c_str()));
  BrowserWindow window(options, std::move(page));
  window.show();
  TakeFocus(&window);
  const int status = QApplication::exec();
  curl_global_cleanup();
  return status;
}
