// The "Audio and subtitles…" dialog: remembered preferences and a row's own track choice.

#include "TracksDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <algorithm>

#include "Dialogs.h"
#include "MainWindow.h"
#include "SettingsStore.h"

namespace {

// The entries of the subtitle box, in the order of TSubtitleMode.
const char* const SubtitleModes[] = {"As the profile says", "None", "Keep as tracks", "Burn into the picture"};

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Joins the codes with commas, the form the edit boxes show, e.g. {ger, eng} gives "ger,eng".
QString LanguagesText(const std::vector<std::string>& codes) {
  QStringList list;
  for (const std::string& code : codes) list << Text(code);
  return list.join(",");
}

std::vector<std::string> Languages(const QString& text, std::vector<std::string>* unknown = nullptr) {
  return ParseLanguageList(text.toStdString(), unknown);
}

// A row's choice as one text: languages, every track, audio track, subtitle
// mode, subtitle languages, subtitle track.
QString Encode(const TTrackPreferences& p) {
  // Six fields joined by '|'. For example, languages ger and eng, AllAudio false, AudioTrack -1,
  // subtitle mode 2, no subtitle languages and SubtitleTrack 0 give "ger,eng|0|-1|2||0".
  return QStringList({LanguagesText(p.AudioLanguages), QString::number(p.AllAudio), QString::number(p.AudioTrack),
                      QString::number(static_cast<int>(p.Subtitles)), LanguagesText(p.SubtitleLanguages),
                      QString::number(p.SubtitleTrack)})
      .join('|');
}

TTrackPreferences Decode(const QString& text) {
  const QStringList parts = text.split('|');
  TTrackPreferences p;
  // Any other field count gives default preferences, not the dialog's stored ones.
  if (parts.size() != 6) return p;
  p.AudioLanguages = Languages(parts[0]);
  p.AllAudio = parts[1] == "1";
  // A field that is not a number reads as 0, which is the first listed track rather than "by
  // language".
  p.AudioTrack = parts[2].toInt();
  // Clamped to 0 to 3, the four entries of SubtitleModes.
  p.Subtitles = static_cast<TSubtitleMode>(std::clamp(parts[3].toInt(), 0, 3));
  p.SubtitleLanguages = Languages(parts[4]);
  p.SubtitleTrack = parts[5].toInt();
  return p;
}

// Keeps the tracks' order, so a position in the result matches a position in the combo box.
std::vector<TTrackInfo> OfKind(const std::vector<TTrackInfo>& tracks, TTrackInfo::TKind kind) {
  std::vector<TTrackInfo> found;
  for (const TTrackInfo& track : tracks)
    if (track.Kind == kind) found.push_back(track);
  return found;
}

}  // namespace

TFormTracks::TFormTracks(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  setObjectName("FormTracks");
  setWindowTitle("Audio and subtitles");
  ApplyModernFont(*this);

  FTracksLabel = new QLabel("Tracks of this file:", this);
  FTracks = new QListWidget(this);
  FTracks->setObjectName("ListTracks");
  // The track list only informs; nothing in it can be selected.
  FTracks->setSelectionMode(QAbstractItemView::NoSelection);
  FAudioLanguages = new QLineEdit(this);
  FAudioLanguages->setObjectName("EditAudioLanguages");
  FAudioLanguages->setPlaceholderText("e.g. ger,eng");
  FAllAudio = new QCheckBox("Every audio track, where the format holds several", this);
  FAllAudio->setObjectName("CheckBoxAllAudio");
  FAudioTrack = new QComboBox(this);
  FAudioTrack->setObjectName("ComboAudioTrack");
  FSubtitles = new QComboBox(this);
  FSubtitles->setObjectName("ComboSubtitles");
  for (const char* mode : SubtitleModes) FSubtitles->addItem(mode);
  FSubtitleLanguages = new QLineEdit(this);
  FSubtitleLanguages->setObjectName("EditSubtitleLanguages");
  FSubtitleLanguages->setPlaceholderText("for the track burned in");
  FSubtitleTrack = new QComboBox(this);
  FSubtitleTrack->setObjectName("ComboSubtitleTrack");
  FProblem = new QLabel(this);
  FProblem->setObjectName("LabelProblem");
  FProblem->setStyleSheet("color: red;");
  FProblem->setWordWrap(true);

  auto* form = new QFormLayout;
  form->addRow("Preferred audio languages:", FAudioLanguages);
  form->addRow(QString(), FAllAudio);
  form->addRow("Audio track:", FAudioTrack);
  form->addRow("Subtitles:", FSubtitles);
  form->addRow("Preferred subtitle languages:", FSubtitleLanguages);
  form->addRow("Subtitle track burned in:", FSubtitleTrack);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("ButtonOk");
  // OK goes through Accepted, which can keep the dialog open. Cancel rejects at once.
  connect(buttons, &QDialogButtonBox::accepted, this, &TFormTracks::Accepted);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FTracksLabel);
  layout->addWidget(FTracks);
  layout->addLayout(form);
  layout->addWidget(FProblem);
  layout->addWidget(buttons);

  // Preferences are read once, when the dialog is built. A missing value reads as empty or 0, so
  // the subtitle mode falls to "As the profile says".
  const QSettings store = OpenSettingsStore();
  const QString audio = store.value("Audio Languages").toString();
  // The stored text "all" means every audio track and leaves the language list empty; otherwise
  // the separate flag decides.
  FPreferences.AllAudio = audio == "all" || store.value("All Audio Tracks").toInt() == 1;
  if (audio != "all") FPreferences.AudioLanguages = Languages(audio);
  FPreferences.Subtitles = static_cast<TSubtitleMode>(std::clamp(store.value("Subtitles").toInt(), 0, 3));
  FPreferences.SubtitleLanguages = Languages(store.value("Subtitle Languages").toString());
}

void TFormTracks::EditPreferences() {
  // A null FRow marks editing the preferences; Accepted relies on it to decide where the result
  // goes.
  FRow = nullptr;
  Show(FPreferences, nullptr);
}

void TFormTracks::EditRow(QTableWidgetItem& row, const TMediaRow& media) {
  // The item pointer is kept until Accepted, so the row must stay in the table while the dialog is
  // open.
  FRow = &row;
  Show(ForRow(row), &media);
}

TTrackPreferences TFormTracks::ForRow(const QTableWidgetItem& row) const {
  const QVariant own = row.data(rrTrackChoice);
  // A row's own choice replaces the preferences entirely; nothing is merged.
  return own.isValid() ? Decode(own.toString()) : FPreferences;
}

QString TFormTracks::Summary(const TMediaRow& media) {
  QStringList lines;
  for (const TTrackInfo& track : media.Tracks) lines << Text(DescribeTrack(track));
  // The plural ending follows the count: 1 gives "1 chapter", 3 gives "3 chapters".
  if (media.Chapters > 0) lines << QString("%1 chapter%2").arg(media.Chapters).arg(media.Chapters == 1 ? "" : "s");
  const size_t audio = OfKind(media.Tracks, TTrackInfo::tkAudio).size();
  const size_t subtitles = OfKind(media.Tracks, TTrackInfo::tkSubtitle).size();
  // The counts line goes first. With 2 audio tracks and 1 subtitle track it reads "2 audio and 1
  // subtitle track"; only the subtitle count picks the plural.
  lines.prepend(QString("%1 audio and %2 subtitle track%3").arg(audio).arg(subtitles).arg(subtitles == 1 ? "" : "s"));
  return lines.join('\n');
}

void TFormTracks::Show(const TTrackPreferences& shown, const TMediaRow* media) {
  setWindowTitle(FRow ? "Audio and subtitles of " + FRow->text() : "Audio and subtitles");
  FTracks->clear();
  FAudioTrack->clear();
  FSubtitleTrack->clear();
  // Entry 0 means choosing by language, so track n sits at combo index n+1, and Shown subtracts 1.
  FAudioTrack->addItem("By the preferred languages");
  FSubtitleTrack->addItem("By the preferred languages");
  if (media) {
    for (const TTrackInfo& track : media->Tracks) FTracks->addItem(Text(DescribeTrack(track)));
    for (const TTrackInfo& track : OfKind(media->Tracks, TTrackInfo::tkAudio))
      if (track.File == 0) FAudioTrack->addItem(Text(DescribeTrack(track)));
    for (const TTrackInfo& track : OfKind(media->Tracks, TTrackInfo::tkSubtitle))
      FSubtitleTrack->addItem(Text(DescribeTrack(track)));
  }
  // A file's own tracks are chosen only with the file in view.
  for (QWidget* perFile : std::initializer_list<QWidget*>{FTracksLabel, FTracks, FAudioTrack, FSubtitleTrack})
    perFile->setVisible(media != nullptr);
  // The form rows are hidden as well, so their labels disappear together with the boxes.
  if (auto* form = findChild<QFormLayout*>()) {
    form->setRowVisible(FAudioTrack, media != nullptr);
    form->setRowVisible(FSubtitleTrack, media != nullptr);
  }
  FAudioLanguages->setText(LanguagesText(shown.AudioLanguages));
  FAllAudio->setChecked(shown.AllAudio);
  // An index the file no longer has falls back to entry 0. With AudioTrack 2 and one audio track,
  // the count is 2 and 3 < 2 fails, so 0 is shown. A value of -1 also gives 0.
  FAudioTrack->setCurrentIndex(shown.AudioTrack + 1 < FAudioTrack->count() ? shown.AudioTrack + 1 : 0);
  FSubtitles->setCurrentIndex(static_cast<int>(shown.Subtitles));
  FSubtitleLanguages->setText(LanguagesText(shown.SubtitleLanguages));
  FSubtitleTrack->setCurrentIndex(shown.SubtitleTrack + 1 < FSubtitleTrack->count() ? shown.SubtitleTrack + 1 : 0);
  FProblem->clear();
  // The size is recomputed because rows were just shown or hidden.
  adjustSize();
  CentreOnParent(*this);
  // open() is window-modal and returns at once; the outcome arrives through Accepted or reject.
  open();
}

TTrackPreferences TFormTracks::Shown() const {
  TTrackPreferences shown;
  shown.AudioLanguages = Languages(FAudioLanguages->text());
  shown.AllAudio = FAllAudio->isChecked();
  shown.AudioTrack = FAudioTrack->currentIndex() - 1;
  shown.Subtitles = static_cast<TSubtitleMode>(FSubtitles->currentIndex());
  shown.SubtitleLanguages = Languages(FSubtitleLanguages->text());
  // Entry 0 gives -1, which means choosing by language.
  shown.SubtitleTrack = FSubtitleTrack->currentIndex() - 1;
  // A track chosen to be burned in is burned in.
  if (shown.SubtitleTrack >= 0) shown.Subtitles = TSubtitleMode::Burn;
  return shown;
}

void TFormTracks::Accepted() {
  std::vector<std::string> unknown;
  // Both boxes feed one list, and only the first unknown code is reported. The dialog stays open
  // so it can be corrected.
  Languages(FAudioLanguages->text(), &unknown);
  Languages(FSubtitleLanguages->text(), &unknown);
  if (!unknown.empty()) {
    FProblem->setText("\"" + Text(unknown.front()) + "\" is no language code; write codes such as ger,eng");
    return;
  }
  const TTrackPreferences shown = Shown();
  if (FRow) {
    // The row's choice is kept as encoded text on the item and is not written to the settings
    // store.
    FRow->setData(rrTrackChoice, Encode(shown));
  } else {
    // Later rows without a choice of their own pick these up through ForRow. The track numbers are
    // not written to the store, only the four values below.
    FPreferences = shown;
    QSettings store = OpenSettingsStore();
    store.setValue("Audio Languages", LanguagesText(shown.AudioLanguages));
    store.setValue("All Audio Tracks", shown.AllAudio ? 1 : 0);
    store.setValue("Subtitles", static_cast<int>(shown.Subtitles));
    store.setValue("Subtitle Languages", LanguagesText(shown.SubtitleLanguages));
    store.sync();
  }
  accept();
}

// The selected file's own audio and subtitle tracks (its tracks read anew).
void TForm1::RowTracks1Click() {
  const int row = FListView1->currentRow();
  QTableWidgetItem* item = row >= 0 ? FListView1->item(row, lcFileName) : nullptr;
  if (!item || FAddingFiles || BatchRunning()) return;
  // The file is probed again each time, so the track list matches the file as it is now.
  const TMediaRow media = ProbeMediaRow(FVOZEV->Probe(), item->text().toStdString());
  if (!media.Probed) return;
  FFormTracks->EditRow(*item, media);
}
