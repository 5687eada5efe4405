// Any bytes as Note.txt, through the note's own memo: no crash; a note that
// loads saves back, untouched, to the very same bytes; a note the loader
// refuses (EFileError) is left as it was on disk, and, as the refusal's
// message promises, an untouched save still writes those bytes back.
//
// The forms are created once on the offscreen platform and the memo reused:
// creating them per input would spend the time in Qt's widget set-up.

#include "note/Unit1.h"
#include "platform/qt/native.h"
#include "platform/qt/startup_qt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Absolute paths: libFuzzer reads its inputs relative to where it started.
QTemporaryDir* workDir = nullptr;
std::string notePath, outPath;

QByteArray ReadAll(const std::string& name) {
    QFile f(QString::fromStdString(name));
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

void WriteAll(const std::string& name, const QByteArray& bytes) {
    QFile f(QString::fromStdString(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) std::abort();
}

[[noreturn]] void Fail(const char* what, const QByteArray& in, const QByteArray& out) {
    std::fprintf(stderr, "note round trip: %s\n  in : %s\n  out: %s\n", what, in.toHex(' ').constData(),
                 out.toHex(' ').constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Saves fsync; on a RAM disk that costs nothing.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    workDir = new QTemporaryDir(base + QStringLiteral("/edgenote-fuzz-XXXXXX"));
    if (!workDir->isValid()) std::abort();
    notePath = workDir->filePath(QStringLiteral("Note.txt")).toStdString();
    outPath = workDir->filePath(QStringLiteral("Out.txt")).toStdString();
    // The note window's start-up reads "Note.txt" from the working directory.
    const QString started = QDir::currentPath();
    QDir::setCurrent(workDir->path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QApplication(qtArgc, qtArgv);
    qtlayer::PrepareApplication();
    Application = new TApplication;
    Application->Initialize();
    // Start-up reports would open message boxes; there are none with a note file.
    qtlayer::SetReportSink([](const String&) {});
    WriteAll(notePath, "note\n");
    Application->CreateForm(Form1);
    QDir::setCurrent(started);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    WriteAll(notePath, in);
    TStrings* lines = Form1->Memo1->GetLines();
    bool refused = false;
    try {
        lines->LoadFromFile(notePath);
    } catch (const EFileError&) {
        refused = true;
    }
    // Anything else escapes to libFuzzer, which reports it.
    if (refused && ReadAll(notePath) != in) Fail("a refused load changed the file", in, ReadAll(notePath));
    lines->SaveToFile(outPath);
    const QByteArray out = ReadAll(outPath);
    if (out != in)
        Fail(refused ? "a refused note, saved untouched, lost its bytes" : "an unchanged note saved other bytes", in,
             out);
    return 0;
}
