#pragma once
// Recording stand-ins for the settings store, the URL opener, message boxes and the file dialog.
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/Settings.h"
#include "platform/UrlOpener.h"

#include <QMap>
#include <QString>
#include <functional>
#include <vector>

namespace vn47p::test {

class MemorySettingsStore : public ISettingsStore {
public:
    QMap<QString, QString> values;  // "Section/Key" -> text
    QString read(const QString &section, const QString &key, const QString &defaultValue) override {
        return values.value(section + "/" + key, defaultValue);
    }
    void write(const QString &section, const QString &key, const QString &value) override {
        values[section + "/" + key] = value;
    }
};

class RecordingUrlOpener : public IUrlOpener {
public:
    struct Opened {
        QString target, workingDir;
        int showMode;
    };
    std::vector<Opened> opened;
    void open(const QString &target, const QString &workingDir, int showMode) override {
        opened.push_back({target, workingDir, showMode});
    }
};

class RecordingMessageBoxes : public IMessageBoxes {
public:
    struct Shown {
        QString text, title;
        MsgIcon icon;
    };
    std::vector<Shown> shown;
    // Runs while the box would be up, to look at what the program did before it.
    std::function<void()> whileShown;
    void show(QWidget *, const QString &text, const QString &title, MsgIcon icon) override {
        shown.push_back({text, title, icon});
        if (whileShown)
            whileShown();
    }
    // Questions, recorded apart from the boxes above, each answered with `answer` (是 when true).
    std::vector<Shown> asked;
    bool answer = false;
    bool ask(QWidget *, const QString &text, const QString &title) override {
        asked.push_back({text, title, MsgIcon::None});
        if (whileShown)
            whileShown();
        return answer;
    }
};

// Answers every save dialog with `answer` (empty: the user cancelled) and records what it was asked.
class RecordingFileDialogs : public IFileDialogs {
public:
    struct Asked {
        QString title, proposedPath, filter;
    };
    std::vector<Asked> asked;
    QString answer;
    QString saveFileName(QWidget *, const QString &title, const QString &proposedPath,
                         const QString &filter) override {
        asked.push_back({title, proposedPath, filter});
        return answer;
    }
};

} // namespace vn47p::test
