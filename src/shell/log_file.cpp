#include "shell/log_file.h"

#include <exception>
#include <system_error>
#include <utility>

namespace norvex {

namespace fs = std::filesystem;

std::u16string VisibleLogLine(std::u16string_view line) {
  std::u16string shown(line);
  for (char16_t& c : shown) {
    if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F)) c = u'?';
  }
  return shown;
}

LogFile::LogFile(const Charset& charset, fs::path file, ReplaceCalls* calls)
    : charset_(charset), file_(std::move(file)), calls_(calls) {
  if (calls_ == nullptr) {
    own_calls_ = SystemReplaceCalls();
    calls_ = own_calls_.get();
  }
}

LogFile::~LogFile() {
  // A run that ends without Finish (a test's) leaves the lines written so far, as a killed one.
  if (open_) calls_->Close();
}

void LogFile::Open() {
  if (open_) return;
  // The temporary name is built from the resolved target, so the file lies in the target's folder,
  // not beside a link.
  target_ = ReplacedFile(file_);
  partial_ = target_;
  partial_ += ".tmp";
  written_ = 0;
  open_ = calls_->Create(partial_) == 0;
}

std::string LogFile::Bytes(const Window& window, int first) const {
  std::string bytes;
  const int count = window.ItemCount(Control::List1);
  for (int i = first; i < count; ++i) {
    bytes += charset_.TextToSJis(VisibleLogLine(window.Item(Control::List1, i)));
    bytes += "\r\n";
  }
  return bytes;
}

void LogFile::Abandon() {
  calls_->Close();
  std::error_code ec;
  fs::remove(partial_, ec);
  open_ = false;
}

void LogFile::Append(const Window& window) {
  if (!open_ || window.ItemCount(Control::List1) == written_) return;
  const int count = window.ItemCount(Control::List1);
  try {
    // Bytes runs inside the try as well: a conversion that throws gives the file up just as a
    // failed write does.
    if (calls_->Write(Bytes(window, written_)) != 0) return Abandon();
  } catch (const std::exception&) {
    return Abandon();
  }
  written_ = count;
}

std::optional<ReplaceFailure> LogFile::Finish(const Window& window) {
  Append(window);
  if (!open_) return ReplaceFileContents(file_, Bytes(window, 0), calls_);
  // Cleared first, so that the destructor leaves calls_ alone whatever the replacement returns.
  open_ = false;
  return PutReplacementInPlace(*calls_, partial_, target_);
}

}  // namespace norvex
