#pragma once
// The file dialog behind an interface, so tests answer it instead of a person.
#include <QString>

class QWidget;

namespace vn47p {

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // Asks where to save, starting from proposedPath (a folder and a file name); filter is in
    // QFileDialog's form. Returns the chosen path, or an empty text when the user cancelled.
    virtual QString saveFileName(QWidget *parent, const QString &title, const QString &proposedPath,
                                 const QString &filter) = 0;
};

// The extension a name typed without one gets: that of the first pattern of the first filter
// ("CSV 文件 (*.csv);;所有文件 (*)" gives "csv"), or none when that pattern names no extension.
// So each dialog's own filter says what it saves, and a CSV export never becomes a .txt file.
QString DefaultSuffix(const QString &filter);

class QtFileDialogs : public IFileDialogs {
public:
    QString saveFileName(QWidget *parent, const QString &title, const QString &proposedPath,
                         const QString &filter) override;
};

} // namespace vn47p
