/*
 * Builds a modal form from a set of rule texts and turns what is typed back into such texts, which
 * are handed to a callback only once rules can be made from them. The constructor fills the
 * controls, Texts reads them back, and accept runs the check and the callback before it lets the
 * dialog close. The same texts also feed a one-line description, which falls back to a plain
 * listing when no rules can be made of them. Both directions share one test for blank entries, so
 * what counts as empty in the form counts as off in the description.
 */
#include "ui/RulesDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>

#include "platform/Text.h"
#include "ui/Desktop.h"

namespace tv {

namespace {

// Takes the bytes as UTF-8, the encoding toStdString writes in Texts, so valid text survives the
// round trip through the controls.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// As the rules read texts: nothing but spaces and control bytes.
bool Blank(const std::string& s) { return TrimBlanks(s).empty(); }

// Only 1 takes the singular: 1 gives "1 exclude text", 2 gives "2 exclude texts".
QString CountText(size_t n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

}  // namespace

// The texts are copied into shown_ because Texts needs the crawler list path later, and no control
// holds it. Without an owner the dialog keeps its default font.
RulesDialog::RulesDialog(QWidget* owner, const RuleTexts& shown, std::function<void(const RuleTexts&)> keep)
    : QDialog(owner), shown_(shown), keep_(std::move(keep)) {
  setObjectName(QStringLiteral("HitRules"));
  setWindowTitle(QStringLiteral("Hit rules"));
  if (owner) setFont(owner->window()->font());
  setSizeGripEnabled(false);

  auto* intro =
      new QLabel(QStringLiteral("Which hits count as downloads. A rule left blank or unchecked is off."), this);
  intro->setWordWrap(true);

  status_ = new QLineEdit(Q(shown.Statuses), this);
  status_->setObjectName(QStringLiteral("StatusEdt"));
  status_->setPlaceholderText(QStringLiteral("200,206 or 2xx"));
  status_->setToolTip(
      QStringLiteral("Only hits with one of these statuses count: statuses, ranges like 200-299 and classes like 2xx, "
                     "separated by commas; blank: any status"));

  excludes_ = new QPlainTextEdit(this);
  excludes_->setObjectName(QStringLiteral("ExcludeEdt"));
  excludes_->setTabChangesFocus(true);
  excludes_->setLineWrapMode(QPlainTextEdit::NoWrap);
  excludes_->setPlaceholderText(QStringLiteral("one text a line"));
  excludes_->setToolTip(
      QStringLiteral("A hit line holding one of these texts does not count; one text a line, case does not matter"));
  // Blank entries are dropped here as in Texts, so opening the dialog and pressing OK does not
  // bring them back.
  QStringList lines;
  for (const std::string& text : shown.Excludes)
    if (!Blank(text)) lines << Q(text);
  excludes_->setPlainText(lines.join(u'\n'));
  excludes_->setMinimumHeight(QFontMetrics(font()).lineSpacing() * 5);

  noCrawlers_ = new QCheckBox(QStringLiteral("Leave out &crawlers"), this);
  noCrawlers_->setObjectName(QStringLiteral("NoCrawlersChk"));
  noCrawlers_->setChecked(shown.NoCrawlers);
  // A blank path stands for the default list, so the tip names the file in either case.
  noCrawlers_->setToolTip(QStringLiteral("Hits whose user agent holds a signature of the crawler list %1 do not count")
                              .arg(Q(Blank(shown.CrawlerList) ? DefaultCrawlerListPath() : shown.CrawlerList)));

  onceADay_ = new QCheckBox(QStringLiteral("Count each &visitor once a day"), this);
  onceADay_->setObjectName(QStringLiteral("OnceADayChk"));
  onceADay_->setChecked(shown.OnceADay);
  onceADay_->setToolTip(QStringLiteral(
      "A visitor (client and user agent) counts at most once per day, also across saved runs; undated hits each "
      "count"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName(QStringLiteral("OKBtn"));
  cancel_ = buttons->button(QDialogButtonBox::Cancel);
  cancel_->setObjectName(QStringLiteral("CancelBtn"));
  // Enter in the status field presses OK; in the exclude box it starts a new line instead.
  ok_->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &RulesDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &RulesDialog::reject);

  auto* form = new QFormLayout;
  auto* statusLabel = new QLabel(QStringLiteral("&Status list:"), this);
  statusLabel->setBuddy(status_);
  auto* excludeLabel = new QLabel(QStringLiteral("&Exclude texts:"), this);
  excludeLabel->setBuddy(excludes_);
  form->addRow(statusLabel, status_);
  form->addRow(excludeLabel, excludes_);
  form->addRow(QString(), noCrawlers_);
  form->addRow(QString(), onceADay_);
  auto* column = new QVBoxLayout(this);
  column->addWidget(intro);
  column->addLayout(form, 1);
  column->addWidget(buttons);

  // Each call places its second widget right after its first, so the pairs must run in this order
  // to form one chain.
  setTabOrder(status_, excludes_);
  setTabOrder(excludes_, noCrawlers_);
  setTabOrder(noCrawlers_, onceADay_);
  setTabOrder(onceADay_, ok_);
  setTabOrder(ok_, cancel_);
  status_->setFocus();
  setMinimumWidth(std::max(QFontMetrics(font()).averageCharWidth() * 60, TitleBarWidth(windowTitle())));
}

RuleTexts RulesDialog::Texts() const {
  RuleTexts texts;
  // Only the status list is trimmed. An exclude text keeps its outer spaces, so " bot" stays
  // different from "bot".
  texts.Statuses = status_->text().trimmed().toStdString();
  // Any line break parts two texts, also one pasted from another system.
  static const QRegularExpression lineBreak(QStringLiteral("[\r\n\u2028\u2029]"));
  // Splitting at each single break character turns a CR LF pair into an extra empty piece, which
  // the blank test below drops.
  for (const QString& line : excludes_->toPlainText().split(lineBreak)) {
    std::string text = line.toStdString();
    if (!Blank(text)) texts.Excludes.push_back(std::move(text));
  }
  texts.NoCrawlers = noCrawlers_->isChecked();
  texts.CrawlerList = shown_.CrawlerList;
  texts.OnceADay = onceADay_->isChecked();
  return texts;
}

// The flag is set last inside the guarded call, so an exception from either step before it leaves
// it false and the base accept, which closes the dialog, is not reached.
void RulesDialog::accept() {
  const RuleTexts texts = Texts();
  bool kept = false;
  Guarded(this, [&] {
    // The rules made are thrown away; the call is here for the exception it raises on unusable
    // texts, and must come before keep_ so that such texts are not written.
    MakeRules(texts);
    keep_(texts);
    kept = true;
  });
  if (kept) QDialog::accept();
}

bool EditRules(QWidget* owner, const RuleTexts& shown, const std::function<void(const RuleTexts&)>& keep) {
  RulesDialog dialog(owner, shown, keep);
  return CurrentDesktop().Exec(dialog) == QDialog::Accepted;
}

// Text that Qt would not take for markup goes back unchanged. Otherwise "<b>x" becomes
// "<qt>&lt;b&gt;x</qt>". Escaping comes before the line breaks are replaced, or the inserted tags
// would be escaped too.
QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")));
}

// A crawler list path alone turns nothing on; its check box decides.
bool AnyRuleOn(const RuleTexts& texts) {
  if (!Blank(texts.Statuses) || texts.NoCrawlers || texts.OnceADay) return true;
  for (const std::string& text : texts.Excludes)
    if (!Blank(text)) return true;
  return false;
}

// Only a RuleError leads to the fallback text; any other exception passes to the caller.
RulesLine DescribeRules(const RuleTexts& texts) {
  if (!AnyRuleOn(texts)) return {};
  try {
    QString summary = Q(RulesSummary(MakeRules(texts)));
    // A summary that already starts with "Rules" gets no second prefix.
    if (!summary.startsWith(QStringLiteral("Rules"))) summary.prepend(QStringLiteral("Rules: "));
    return {summary, {}};
  } catch (const RuleError& e) {
    // Built from the raw texts, since there are no rules to summarise. Status "abc", two exclude
    // texts and the daily limit, if refused, read "Rules not usable: status abc; 2 exclude texts;
    // once a day".
    QStringList items;
    if (!Blank(texts.Statuses)) items << QStringLiteral("status %1").arg(Q(texts.Statuses));
    size_t excludes = 0;
    for (const std::string& text : texts.Excludes)
      if (!Blank(text)) ++excludes;
    if (excludes) items << CountText(excludes, "exclude text", "exclude texts");
    if (texts.NoCrawlers)
      items << (Blank(texts.CrawlerList) ? QStringLiteral("no crawlers")
                                         : QStringLiteral("no crawlers of %1").arg(Q(texts.CrawlerList)));
    if (texts.OnceADay) items << QStringLiteral("once a day");
    return {QStringLiteral("Rules not usable: ") + items.join(QStringLiteral("; ")), Q(e.Message())};
  }
}

}  // namespace tv
