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

class QtFileDialogs : public IFileDialogs {
public:
    QString saveFileName(QWidget *parent, const QString &title, const QString &proposedPath,
                         const QString &filter) override;
};

} // namespace vn47p
