// Every kept fuzz input, replayed through the entry of the target that produced it.
#include "entries.h"

#include <gtest/gtest.h>

#include <cctype>

#include <QDir>
#include <QFile>
#include <QString>
#include <string>
#include <vector>

namespace {

// Turns files on disk into one parameterised test each. AllKept walks two root directories, with
// one subdirectory for each fuzz entry, before any test runs, so a newly added file is picked up
// by the next run without a code change. Each test then reads its file whole, finds its entry
// again by target name and expects a return of 0.
struct Kept {
    std::string target, path, name;
};

std::vector<Kept> AllKept() {
    std::vector<Kept> out;
    for (const char *root : {VN47P_REGRESSIONS_DIR, VN47P_CORPUS_DIR}) {
        const bool regression = QString(root) == VN47P_REGRESSIONS_DIR;
        for (const auto &e : vn47p::fuzz::Entries) {
            QDir dir(QString(root) + "/" + e.target);
            // A missing or empty directory yields an empty list and so adds no tests.
            for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
                std::string name = std::string(regression ? "crash_" : "seed_") + e.target + "_" + file.toStdString();
                // GoogleTest accepts only letters, digits and underscores here, and names must be
                // unique: "a-b" and "a.b" both become "a_b".
                for (char &c : name)
                    if (!std::isalnum(static_cast<unsigned char>(c)))
                        c = '_';
                out.push_back({e.target, dir.filePath(file).toStdString(), name});
            }
        }
    }
    return out;
}

class Replay : public ::testing::TestWithParam<Kept> {};

TEST_P(Replay, RunsCleanThroughItsEntry) {
    QFile f(QString::fromStdString(GetParam().path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << GetParam().path;
    const QByteArray bytes = f.readAll();
    for (const auto &e : vn47p::fuzz::Entries) {
        // A broken property aborts inside the entry, with its name on stderr.
        if (GetParam().target == e.target) {
            EXPECT_EQ(0, e.run(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size())));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kept, Replay, ::testing::ValuesIn(AllKept()),
                         [](const ::testing::TestParamInfo<Kept> &i) { return i.param.name; });

} // namespace
