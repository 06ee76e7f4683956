#include "viewer/vistrana_db_viewer_app.h"

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QSettings>

#include "engine/util/debug_switches.h"
#include "engine/util/dummy_logger.h"
#include "engine/util/dummy_translator.h"
#include "engine/util/logger.h"
#include "engine/util/translator.h"
#include "viewer/association/viewer_file_association.h"
#include "viewer/vistrana_db_viewer_dlg.h"
#include "vistrana_version.h"

// The pictures live in the viewer library's resources; a static library's resources must be
// registered by name, outside any namespace.
static void InitApplicationResources() { Q_INIT_RESOURCE(viewer); }

namespace {

CVistranaDBViewerApp* g_app = nullptr;

// Longest text setting that is read (a longer one is ignored, as a 256-character buffer does).
constexpr int kMaxSettingText = 255;

// A stored value as the bytes a registry value would hold: a byte value as it is, a number as
// four little-endian bytes, a text as UTF-16 code units.
std::optional<QByteArray> StoredBytes(const QVariant& value) {
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    bool isNumber = false;
    uint32_t number = 0;
    if (value.typeId() == QMetaType::QString) {
        // An INI store gives numbers back as their decimal text.
        number = value.toString().toUInt(&isNumber);
    } else if (value.canConvert<uint32_t>()) {
        number = static_cast<uint32_t>(value.toLongLong(&isNumber));
    }
    if (!isNumber)
        return std::nullopt;
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

// ---- QSettingsStore ----

QSettingsStore::QSettingsStore() : settings_(std::make_unique<QSettings>("Tavix", "Vistrana Viewer")) {}

QSettingsStore::QSettingsStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

QSettingsStore::~QSettingsStore() = default;

std::optional<QVariant> QSettingsStore::Value(const QString& key) const {
    if (!settings_->contains(key))
        return std::nullopt;
    return settings_->value(key);
}

void QSettingsStore::SetValue(const QString& key, const QVariant& value) { settings_->setValue(key, value); }

void QSettingsStore::RemoveSection(const QString& section) { settings_->remove(section); }

void QSettingsStore::Flush() { settings_->sync(); }

// ---- MemorySettingsStore ----

std::optional<QVariant> MemorySettingsStore::Value(const QString& key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

void MemorySettingsStore::SetValue(const QString& key, const QVariant& value) { values_[key] = value; }

void MemorySettingsStore::RemoveSection(const QString& section) {
    const QString prefix = section + "/";
    for (auto it = values_.begin(); it != values_.end();) {
        if (it->first.startsWith(prefix))
            it = values_.erase(it);
        else
            ++it;
    }
}

// ---- CVistranaDBViewerApp ----

CVistranaDBViewerApp::CVistranaDBViewerApp(int& argc, char** argv, std::unique_ptr<SettingsStore> store)
    : store_(std::move(store)) {
    Logger::SetLogger(new Logger::DummyLogger);
    utils::localization::SetTranslator(new utils::localization::DummyTranslator);
    if (QApplication::instance() == nullptr)
        ownApplication_ = std::make_unique<QApplication>(argc, argv);
    // The program's identity: its version (the About box reads it) and its icon, which every
    // window without one of its own and the About box show.
    InitApplicationResources();
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVistranaVersion));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/128.png")));
    if (!store_)
        store_ = std::make_unique<QSettingsStore>();
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    commandLine_ = words.join(' ');
    g_app = this;
}

CVistranaDBViewerApp::~CVistranaDBViewerApp() {
    store_->Flush();
    if (g_app == this)
        g_app = nullptr;
}

CVistranaDBViewerApp* CVistranaDBViewerApp::Instance() { return g_app; }

bool CVistranaDBViewerApp::InitInstance() {
    if (DebugSwitchFileExists("tavixverbose.txt"))
        DebugVerbose(1, true);
    settingsRoot_ = QStringLiteral("SOFTWARE\\Tavix\\Vistrana Viewer\\");
    CheckViewerFileAssociation();
    {
        CVistranaDBViewerDlg dialog;
        dialog.DoModal();
    }
    store_->Flush();
    return false;
}

void CVistranaDBViewerApp::ReadRegistrySetting(const QString& name, SettingType type, QString& text,
                                               uint32_t& number, uint8_t& flag) const {
    const std::optional<QVariant> value = store_->Value(name);
    if (!value)
        return;
    switch (type) {
    case SETTING_TEXT:
        if (value->typeId() == QMetaType::QString) {
            const QString stored = value->toString();
            if (stored.size() <= kMaxSettingText)
                text = stored.left(stored.indexOf(QChar(0)) < 0 ? stored.size() : stored.indexOf(QChar(0)));
        }
        break;
    case SETTING_FLAG:
        if (auto bytes = StoredBytes(*value); bytes && !bytes->isEmpty())
            flag = static_cast<uint8_t>((*bytes)[0]);
        break;
    case SETTING_NUMBER:
        if (auto bytes = StoredBytes(*value)) {
            for (int i = 0; i < 4 && i < bytes->size(); ++i) {
                number &= ~(0xFFu << (8 * i));
                number |= static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[i])) << (8 * i);
            }
        }
        break;
    }
}

void CVistranaDBViewerApp::WriteRegistrySetting(const QString& name, SettingType type, const QString& text,
                                                uint32_t number, uint8_t flag) {
    switch (type) {
    case SETTING_TEXT: {
        const int nul = text.indexOf(QChar(0));
        store_->SetValue(name, nul < 0 ? text : text.left(nul));
        break;
    }
    case SETTING_FLAG:
        store_->SetValue(name, QByteArray(1, static_cast<char>(flag)));
        break;
    case SETTING_NUMBER:
        store_->SetValue(name, number);
        break;
    }
}

void ReadRegistrySetting(const QString& name, SettingType type, QString& text, uint32_t& number,
                         uint8_t& flag) {
    if (CVistranaDBViewerApp* app = CVistranaDBViewerApp::Instance())
        app->ReadRegistrySetting(name, type, text, number, flag);
}

void WriteRegistrySetting(const QString& name, SettingType type, const QString& text, uint32_t number,
                          uint8_t flag) {
    if (CVistranaDBViewerApp* app = CVistranaDBViewerApp::Instance())
        app->WriteRegistrySetting(name, type, text, number, flag);
}
