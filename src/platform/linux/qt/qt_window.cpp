#include "platform/linux/qt/qt_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/names.h"
#include "base/text.h"
#include "platform/common/window/message_boxes.h"
#include "platform/form1/form1_design.h"
#include "platform/linux/qt/qt_translations.h"

namespace norvex {

namespace {

// The only place where twips meet pixels: Qt's device-independent pixels are 1/96 inch.
int ToPixels(int twips) {
  return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}
int ToTwips(int pixels) { return pixels * kTwipsPerPixel; }
QRect ToPixels(const Rect& r) {
  return QRect(ToPixels(r.left), ToPixels(r.top), std::max(0, ToPixels(r.width)),
               std::max(0, ToPixels(r.height)));
}
Size ToTwips(const QSize& s) { return {ToTwips(s.width()), ToTwips(s.height())}; }

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
std::u16string FromQString(const QString& text) { return text.toStdU16String(); }

// Form1 itself: hands resizes and closes to the window object.
class MainForm : public QMainWindow {
 public:
  std::function<void()> on_resize;
  std::function<void()> on_close;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QMainWindow::resizeEvent(event);
    if (on_resize) on_resize();
  }
  void closeEvent(QCloseEvent* event) override {
    if (on_close) on_close();
    event->accept();
  }
};

// A designer line: one pixel wide, drawn in a colour of the palette.
class LineWidget : public QWidget {
 public:
  LineWidget(QWidget* parent, QPalette::ColorRole role) : QWidget(parent), role_(role) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Ends in pixels of the parent.
  void SetEnds(QPoint from, QPoint to) {
    from_ = from;
    to_ = to;
    // Both end points are drawn, so the rectangle spanned by them (inclusive) holds the line.
    setGeometry(QRect(from, to).normalized());
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(palette().color(role_), 1));
    painter.drawLine(from_ - pos(), to_ - pos());
  }

 private:
  QPalette::ColorRole role_;
  QPoint from_;
  QPoint to_;
};

// Combo1: its text shows from the first character, which tells the day range ("7日後あるか？"
// in 81 pixels would otherwise show its end), and its drop-down is as wide as its longest choice.
class ComboBox : public QComboBox {
 public:
  explicit ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    QObject::connect(this, &QComboBox::currentIndexChanged, this, [this] { ShowTextStart(); });
  }
  void ShowTextStart() { lineEdit()->setCursorPosition(0); }

  void showPopup() override {
    QAbstractItemView* list = view();
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (count() > maxVisibleItems()) width += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(width);
    QComboBox::showPopup();
  }
};

// Lays text out in lines at most width pixels wide, pitch pixels apart, and returns how many.
// The break may fall anywhere: a Japanese log line has no spaces, nor has a path.
int LayOutAnywhere(QTextLayout& layout, int width, int pitch) {
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  int lines = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(width, 1));
    line.setPosition(QPointF(0, lines * pitch));
    ++lines;
  }
  layout.endLayout();
  return std::max(lines, 1);
}

// As the item delegate draws a line break in an item's text.
QString ItemText(QString text) {
  text.replace(QChar(u'\n'), QChar::LineSeparator);
  return text;
}

// List1 and List2: disabled, so only the program scrolls them. A change of size keeps in view
// what was in view for the reader: the newest line when the list showed its end, otherwise the
// selected line.
class LogList : public QListWidget {
 public:
  using QListWidget::QListWidget;

  // Lines too long for the list's width break into more lines, as the list cannot be scrolled
  // sideways. Each item's height is measured once, when it is added, and kept beside the items:
  // the view asks for every item's height whenever it lays the list out, which it does on each
  // added line. All are measured again only when the width changes.
  void WrapLines();
  void AddLine(const QString& text);
  void SetLine(int row, const QString& text);
  // Where the drawn lines break, in pixels of text, and how far apart they sit.
  int WrapWidth() const { return wrap_width_; }
  int LinePitch() const { return pitch_; }
  int TextMargin() const { return style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1; }
  // The measured size of the item in row, or an invalid size for a row not measured.
  QSize ItemSize(int row) const {
    if (row < 0 || row >= static_cast<int>(line_counts_.size())) return {};
    return {wrap_width_ + 2 * TextMargin(),
            one_line_ + (line_counts_[static_cast<size_t>(row)] - 1) * pitch_};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    const QScrollBar* bar = verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    QListWidget::resizeEvent(event);
    if (wrap_) MeasureAgain();
    if (at_end) {
      scrollToBottom();
    } else if (currentItem() != nullptr) {
      scrollToItem(currentItem());
    }
  }

 private:
  // The width with the vertical bar shown, so that lines keep their breaks when it comes.
  int MeasuredWrapWidth() const {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    return std::max(1, contentsRect().width() - bar - 2 * TextMargin());
  }
  void MeasureAgain();
  int LineCount(const QString& text) const;

  bool wrap_ = false;
  int wrap_width_ = 0;
  int pitch_ = 1;
  int one_line_ = 1;
  std::vector<int> line_counts_;  // one per row
};

// Draws an item's text in as many lines as its height was measured for.
class WrappedLineDelegate : public QStyledItemDelegate {
 public:
  explicit WrappedLineDelegate(LogList* list) : QStyledItemDelegate(list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = ItemText(item.text);
    item.text.clear();  // the style draws the background and the selection, the text is ours
    const QWidget* widget = item.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    QPalette::ColorGroup group =
        item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(item.state & QStyle::State_Active)) {
      group = QPalette::Inactive;
    }
    const bool selected = item.state & QStyle::State_Selected;
    painter->save();
    painter->setClipRect(item.rect);
    painter->setPen(
        item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    QTextLayout layout(text, item.font, painter->device());
    const int pitch = list_->LinePitch();
    const int lines = LayOutAnywhere(layout, list_->WrapWidth(), pitch);
    const int top = item.rect.top() + (item.rect.height() - lines * pitch) / 2;
    layout.draw(painter, QPointF(item.rect.left() + list_->TextMargin(), top));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize size = list_->ItemSize(index.row());
    return size.isValid() ? size : QStyledItemDelegate::sizeHint(option, index);
  }

 private:
  const LogList* list_;
};

void LogList::WrapLines() {
  wrap_ = true;
  setUniformItemSizes(false);
  setItemDelegate(new WrappedLineDelegate(this));
  QObject::connect(model(), &QAbstractItemModel::rowsRemoved, this,
                   [this](const QModelIndex&, int first, int last) {
                     if (first < 0 || last >= static_cast<int>(line_counts_.size())) return;
                     line_counts_.erase(line_counts_.begin() + first,
                                        line_counts_.begin() + last + 1);
                   });
  QObject::connect(model(), &QAbstractItemModel::modelReset, this,
                   [this] { line_counts_.clear(); });
  // One line as the style lays an item out; Latin and kana, whose fonts may differ in height.
  const QString sample = QString::fromUtf8("Ag 日本語");
  QTextLayout layout(sample, font());
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  pitch_ = std::max(1, static_cast<int>(std::ceil(line.height())));
  QStyleOptionViewItem item;
  initViewItemOption(&item);
  item.features |= QStyleOptionViewItem::HasDisplay;
  item.text = sample;
  one_line_ = std::max(
      pitch_, style()->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), this).height());
  MeasureAgain();
}

int LogList::LineCount(const QString& text) const {
  const QString shown = ItemText(text);
  if (!shown.contains(QChar::LineSeparator) &&
      fontMetrics().horizontalAdvance(shown) <= wrap_width_) {
    return 1;
  }
  QTextLayout layout(shown, font());
  return LayOutAnywhere(layout, wrap_width_, pitch_);
}

void LogList::MeasureAgain() {
  const int width = MeasuredWrapWidth();
  if (width == wrap_width_) return;
  wrap_width_ = width;
  line_counts_.resize(static_cast<size_t>(count()));
  for (int row = 0; row < count(); ++row) {
    line_counts_[static_cast<size_t>(row)] = LineCount(item(row)->text());
  }
  scheduleDelayedItemsLayout();
}

void LogList::AddLine(const QString& text) {
  if (wrap_) {
    MeasureAgain();  // a width set while the window was hidden reaches no resize event
    line_counts_.push_back(LineCount(text));
  }
  addItem(text);
}

void LogList::SetLine(int row, const QString& text) {
  QListWidgetItem* line = item(row);
  if (line == nullptr) return;
  if (wrap_ && row < static_cast<int>(line_counts_.size())) {
    MeasureAgain();
    line_counts_[static_cast<size_t>(row)] = LineCount(text);
    scheduleDelayedItemsLayout();
  }
  line->setText(text);
}

QFont ListFont() {
  QFont font;
  font.setFamilies({ToQString(kListFont), QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPointSize(kListFontPoints);
  font.setStyleHint(QFont::TypeWriter);
  return font;
}

// Object names of the widgets and actions: the designer's names, for tests and inspection tools.
QString ObjectName(Control c) {
  const std::string_view name = ControlName(c);
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

bool IsList(Control c) { return c == Control::List1 || c == Control::List2; }

}  // namespace

struct QtWindow::Impl {
  explicit Impl(ControlState& control_state) : state(control_state) {}

  std::unique_ptr<MainForm> form;
  QWidget* inner = nullptr;
  QPushButton* command1 = nullptr;
  ComboBox* combo1 = nullptr;
  QTimer* timer1 = nullptr;
  std::map<Control, QWidget*> widgets;
  std::map<Control, QLineEdit*> text_boxes;
  std::map<Control, QProgressBar*> progress_bars;
  std::map<Control, LogList*> lists;
  std::map<Control, LineWidget*> line_widgets;
  std::map<Control, QAction*> actions;  // menu items, separators and the menus' own actions
  std::map<Control, QMenu*> menus;
  std::map<Control, std::u16string> separator_captions;
  ControlState& state;
  WindowEvents* events = nullptr;

  void Build();
  void BuildMenu(const ControlDesign& d, QMenu*& current, bool& debug_menu);
  void ApplyBar(Control c);
  QWidget* Widget(Control c) const {
    if (c == Control::Form1) return form.get();
    auto it = widgets.find(c);
    return it == widgets.end() ? nullptr : it->second;
  }
  QAction* Action(Control c) const {
    auto it = actions.find(c);
    return it == actions.end() ? nullptr : it->second;
  }
};

void QtWindow::Impl::Build() {
  form = std::make_unique<MainForm>();
  form->setObjectName(ObjectName(Control::Form1));
  form->setWindowTitle(ToQString(kFormCaption));
  inner = new QWidget(form.get());
  form->setCentralWidget(inner);

  QMenu* current_menu = nullptr;
  bool debug_menu = false;
  for (const ControlDesign& d : Form1Design()) {
    QWidget* widget = nullptr;
    switch (d.kind) {
      case ControlKind::kButton: {
        command1 = new QPushButton(ToQString(d.text), inner);
        command1->setAutoDefault(false);
        QObject::connect(command1, &QPushButton::clicked, form.get(), [this, c = d.control] {
          if (events) events->Click(c);
        });
        widget = command1;
        break;
      }
      case ControlKind::kComboBox: {
        combo1 = new ComboBox(inner);
        // Return in the edit field must not add the typed text to the list.
        combo1->setInsertPolicy(QComboBox::NoInsert);
        state.AddList(d.control);
        widget = combo1;
        break;
      }
      case ControlKind::kTextBox: {
        auto* edit = new QLineEdit(ToQString(d.text), inner);
        edit->setReadOnly(true);
        text_boxes[d.control] = edit;
        widget = edit;
        break;
      }
      case ControlKind::kProgressBar: {
        auto* bar = new QProgressBar(inner);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        progress_bars[d.control] = bar;
        state.AddBar(d.control);
        widget = bar;
        break;
      }
      case ControlKind::kListBox: {
        auto* list = new LogList(inner);
        list->setFont(ListFont());
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setUniformItemSizes(true);
        // A disabled list cannot be scrolled sideways; a bar for it would only take a line.
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The lists are disabled only so that the user cannot scroll them; the log must stay
        // as readable as an enabled list.
        QPalette palette = list->palette();
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base}) {
          palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
        }
        list->setPalette(palette);
        if (d.control == Control::List1) list->WrapLines();
        lists[d.control] = list;
        state.AddList(d.control);
        widget = list;
        break;
      }
      case ControlKind::kTimer:
        timer1 = new QTimer(form.get());
        timer1->setObjectName(ObjectName(d.control));
        timer1->setSingleShot(true);
        QObject::connect(timer1, &QTimer::timeout, form.get(), [this] {
          if (events) events->TimerFired();
        });
        break;
      case ControlKind::kLine: {
        const QPalette::ColorRole role =
            d.control == Control::Line1 ? QPalette::Dark : QPalette::Light;
        auto* line = new LineWidget(inner, role);
        const LineEnds ends{d.place.left, d.place.top, d.place.width, d.place.height};
        state.AddLine(d.control, ends);
        line->SetEnds(QPoint(ToPixels(ends.x1), ToPixels(ends.y1)),
                      QPoint(ToPixels(ends.x2), ToPixels(ends.y2)));
        line->setObjectName(ObjectName(d.control));
        line_widgets[d.control] = line;
        widgets[d.control] = line;
        break;
      }
      case ControlKind::kMenu:
      case ControlKind::kMenuItem:
      case ControlKind::kSeparator:
        BuildMenu(d, current_menu, debug_menu);
        break;
      case ControlKind::kForm:  // built above
        break;
    }
    if (widget) {
      widget->setObjectName(ObjectName(d.control));
      widgets[d.control] = widget;
      state.AddPlace(d.control, d.place);
      widget->setGeometry(ToPixels(d.place));
      widget->setVisible(d.visible);
      widget->setEnabled(d.enabled);
    }
  }
  // Lines are drawn over what lies beneath them.
  for (auto& [control, line] : line_widgets) line->raise();

  const QSize inner_pixels(ToPixels(kInitialInnerSize.width), ToPixels(kInitialInnerSize.height));
  int menu_height = form->menuBar()->heightForWidth(inner_pixels.width());
  if (menu_height <= 0) menu_height = form->menuBar()->sizeHint().height();
  form->resize(inner_pixels.width(), inner_pixels.height() + menu_height);
  // Lays the central area out now, so that its size is right before the window is shown.
  form->layout()->activate();
}

void QtWindow::Impl::BuildMenu(const ControlDesign& d, QMenu*& current, bool& debug_menu) {
  QAction* action = nullptr;
  if (d.kind == ControlKind::kMenu) {
    current = form->menuBar()->addMenu(ToQString(d.text));
    current->setObjectName(ObjectName(d.control));
    menus[d.control] = current;
    debug_menu = d.control == Control::mnu_deb;
    action = current->menuAction();
  } else if (current == nullptr) {
    return;
  } else if (d.kind == ControlKind::kSeparator) {
    action = current->addSeparator();
    separator_captions[d.control] = d.text;
  } else {
    action = current->addAction(ToQString(d.text));
    action->setCheckable(debug_menu);
    QObject::connect(action, &QAction::triggered, form.get(), [this, action, c = d.control] {
      // Qt has already inverted the check mark; the handler owns it, as on the other window.
      if (action->isCheckable()) action->setChecked(!action->isChecked());
      if (events) events->Click(c);
    });
  }
  action->setObjectName(ObjectName(d.control));
  action->setVisible(d.visible);
  action->setEnabled(d.enabled);
  actions[d.control] = action;
}

void QtWindow::Impl::ApplyBar(Control c) {
  auto it = progress_bars.find(c);
  if (it == progress_bars.end()) return;
  QProgressBar* bar = it->second;
  const ProgressState b = state.Bar(c);
  if (b.busy) {
    bar->setRange(0, 0);  // Qt's busy indicator
    return;
  }
  // A range of 0 to 0 would also show as busy; an empty bar is meant.
  const int max = std::max(b.max, 1);
  bar->setRange(0, max);
  bar->setValue(std::clamp(b.value, 0, max));
}

QtWindow::QtWindow() : impl_(std::make_unique<Impl>(state())) {
  // Before the first message box: its buttons speak the user's language.
  InstallQtTranslations();
  impl_->Build();
  impl_->form->on_resize = [this] {
    if (impl_->events) impl_->events->Resized();
  };
  impl_->form->on_close = [this] {
    if (impl_->events) impl_->events->QueryUnload();
  };
}

QtWindow::~QtWindow() {
  // No close event reaches the handler from here on.
  impl_->events = nullptr;
}

void QtWindow::SetEvents(WindowEvents* events) { impl_->events = events; }

std::u16string QtWindow::Text(Control control) const {
  const Impl& d = *impl_;
  switch (control) {
    case Control::Form1:
      return FromQString(d.form->windowTitle());
    case Control::Command1:
      return FromQString(d.command1->text());
    case Control::Combo1:
      return FromQString(d.combo1->currentText());
    default:
      break;
  }
  if (auto it = d.text_boxes.find(control); it != d.text_boxes.end()) {
    return FromQString(it->second->text());
  }
  if (IsList(control)) return Item(control, ListIndex(control));
  if (auto it = d.separator_captions.find(control); it != d.separator_captions.end()) {
    return it->second;
  }
  if (QAction* action = d.Action(control)) return FromQString(action->text());
  return {};
}

void QtWindow::SetText(Control control, std::u16string_view text) {
  Impl& d = *impl_;
  const QString q = ToQString(text);
  switch (control) {
    case Control::Form1:
      d.form->setWindowTitle(q);
      return;
    case Control::Command1:
      d.command1->setText(q);
      return;
    case Control::Combo1:
      d.combo1->setEditText(q);
      d.combo1->ShowTextStart();
      return;
    default:
      break;
  }
  if (auto it = d.text_boxes.find(control); it != d.text_boxes.end()) {
    it->second->setText(q);
  } else if (auto menu = d.menus.find(control); menu != d.menus.end()) {
    menu->second->setTitle(q);
  } else if (auto sep = d.separator_captions.find(control); sep != d.separator_captions.end()) {
    sep->second = text;
  } else if (QAction* action = d.Action(control)) {
    action->setText(q);
  }
}

void QtWindow::Repaint(Control control) {
  if (QWidget* widget = impl_->Widget(control)) widget->repaint();
}

bool QtWindow::Visible(Control control) const {
  if (control == Control::Form1) return impl_->form->isVisible();
  if (QWidget* widget = impl_->Widget(control)) return !widget->isHidden();
  if (QAction* action = impl_->Action(control)) return action->isVisible();
  return false;
}

void QtWindow::SetVisible(Control control, bool visible) {
  if (QWidget* widget = impl_->Widget(control)) {
    widget->setVisible(visible);
  } else if (QAction* action = impl_->Action(control)) {
    action->setVisible(visible);
  }
}

bool QtWindow::Enabled(Control control) const {
  if (control == Control::Timer1) return impl_->timer1->isActive();
  if (QWidget* widget = impl_->Widget(control)) return widget->isEnabled();
  if (QAction* action = impl_->Action(control)) return action->isEnabled();
  return false;
}

bool QtWindow::Checked(Control control) const {
  QAction* action = impl_->Action(control);
  return action && action->isChecked();
}

void QtWindow::SetChecked(Control control, bool checked) {
  if (QAction* action = impl_->Action(control); action && action->isCheckable()) {
    action->setChecked(checked);
  }
}

void QtWindow::AddItem(Control list, std::u16string_view text) {
  Impl& d = *impl_;
  auto* items = d.state.Items(list);
  if (!items) return;
  items->emplace_back(text);
  if (list == Control::Combo1) {
    // Qt selects the first item added to an empty box; the box's text must not change here.
    const QString edit_text = d.combo1->currentText();
    const int index = d.combo1->currentIndex();
    d.combo1->addItem(ToQString(text));
    if (d.combo1->currentIndex() != index) {
      d.combo1->setCurrentIndex(index);
      d.combo1->setEditText(edit_text);
      d.combo1->ShowTextStart();
    }
  } else {
    d.lists.at(list)->AddLine(ToQString(text));
  }
}

void QtWindow::SetItem(Control list, int index, std::u16string_view text) {
  Impl& d = *impl_;
  auto* items = d.state.Items(list);
  if (!items || index < 0 || index >= static_cast<int>(items->size())) return;
  (*items)[static_cast<size_t>(index)] = text;
  if (list == Control::Combo1) {
    d.combo1->setItemText(index, ToQString(text));
  } else {
    d.lists.at(list)->SetLine(index, ToQString(text));
  }
}

void QtWindow::RemoveItem(Control list, int index) {
  Impl& d = *impl_;
  auto* items = d.state.Items(list);
  if (!items || index < 0 || index >= static_cast<int>(items->size())) return;
  items->erase(items->begin() + index);
  if (list == Control::Combo1) {
    d.combo1->removeItem(index);
  } else {
    delete d.lists.at(list)->takeItem(index);
  }
}

void QtWindow::Clear(Control list) {
  Impl& d = *impl_;
  auto* items = d.state.Items(list);
  if (!items) return;
  items->clear();
  if (list == Control::Combo1) {
    d.combo1->clear();
  } else {
    d.lists.at(list)->clear();
  }
}

void QtWindow::SetListIndex(Control list, int index) {
  Impl& d = *impl_;
  const bool valid = index >= 0 && index < ItemCount(list);
  if (list == Control::Combo1) {
    d.combo1->setCurrentIndex(valid ? index : -1);
    return;
  }
  auto it = d.lists.find(list);
  if (it == d.lists.end()) return;
  QListWidget* widget = it->second;
  if (valid) {
    widget->setCurrentRow(index);
    widget->scrollToItem(widget->item(index));
  } else {
    widget->clearSelection();
    widget->setCurrentRow(-1);
  }
}

int QtWindow::ListIndex(Control list) const {
  if (list == Control::Combo1) return impl_->combo1->currentIndex();
  auto it = impl_->lists.find(list);
  return it == impl_->lists.end() ? -1 : it->second->currentRow();
}

void QtWindow::DrawBar(Control bar) { impl_->ApplyBar(bar); }

void QtWindow::DrawPlace(Control control, const Rect& place) {
  impl_->widgets.at(control)->setGeometry(ToPixels(place));
}

void QtWindow::DrawLine(Control line, const LineEnds& ends) {
  impl_->line_widgets.at(line)->SetEnds(QPoint(ToPixels(ends.x1), ToPixels(ends.y1)),
                                        QPoint(ToPixels(ends.x2), ToPixels(ends.y2)));
}

// The frame that the window manager draws differs from one manager to the next, and is not yet
// known at the first Resize; the layout rules reckon with the designer's frame, so that is the
// frame reported.
Size QtWindow::OuterSize() const {
  const Size inner = InnerSize();
  return {inner.width + kDesignFrame.width, inner.height + kDesignFrame.height};
}

Size QtWindow::InnerSize() const { return ToTwips(impl_->inner->size()); }

void QtWindow::MoveTo(int left, int top) { impl_->form->move(ToPixels(left), ToPixels(top)); }

void QtWindow::SetTimer(bool enabled, int interval_ms) {
  impl_->timer1->setInterval(interval_ms);
  if (enabled) {
    impl_->timer1->start();
  } else {
    impl_->timer1->stop();
  }
}

bool QtWindow::TimerEnabled() const { return impl_->timer1->isActive(); }

Answer QtWindow::MessageBox(std::u16string_view text, Buttons buttons) {
  QString shown = ToQString(text);
  shown.replace(QChar(u'\r'), QChar(u'\n'));
  QMessageBox box(impl_->form.get());
  box.setWindowTitle(QString::fromUtf8(kProgramName));
  box.setIcon(QMessageBox::NoIcon);
  // Page text can reach a message; it is never markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(shown);
  // Closing the box counts as its last button (Cancel, No), or OK when that is the only one.
  switch (buttons) {
    case Buttons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Ok);
      break;
    case Buttons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case Buttons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
      break;
  }
  bool unanswered = false;
  if (unanswered_timeout_.count() > 0) {
    // Counts the whole seconds down under the text; the default button is the first one for
    // every button set. The step owns what it counts: it runs inside exec below.
    const auto counted_text = [text = std::u16string(text), buttons](int seconds_left) {
      QString counted = ToQString(CountdownText(text, buttons, seconds_left));
      counted.replace(QChar(u'\r'), QChar(u'\n'));
      return counted;
    };
    const int seconds = static_cast<int>((unanswered_timeout_ + std::chrono::milliseconds(999)) /
                                         std::chrono::seconds(1));
    box.setText(counted_text(seconds));
    auto* countdown = new QTimer(&box);
    countdown->setObjectName(QStringLiteral("countdown"));
    countdown->setInterval(countdown_second_);
    QObject::connect(countdown, &QTimer::timeout, &box,
                     [&box, &unanswered, countdown, counted_text, left = seconds]() mutable {
                       if (--left > 0) {
                         box.setText(counted_text(left));
                         return;
                       }
                       countdown->stop();
                       unanswered = true;
                       box.defaultButton()->click();
                     });
    countdown->start();
  }
  const int pressed = box.exec();
  if (unanswered) AddItem(Control::List1, UnansweredLogLine(text, buttons, unanswered_timeout_));
  switch (pressed) {
    case QMessageBox::Ok:
      return Answer::kOk;
    case QMessageBox::Yes:
      return Answer::kYes;
    case QMessageBox::No:
      return Answer::kNo;
    case QMessageBox::Cancel:
      return Answer::kCancel;
    default:
      break;
  }
  return ClosedAnswer(buttons);
}

void QtWindow::Yield() { QCoreApplication::processEvents(); }

intptr_t QtWindow::ForegroundWindow() const {
  QWidget* active = QApplication::activeWindow();
  return active ? static_cast<intptr_t>(active->winId()) : 0;
}

void QtWindow::Show() { impl_->form->show(); }

void QtWindow::Close() { impl_->form->close(); }

int QtWindow::Run() { return QApplication::exec(); }

}  // namespace norvex
