// The checkout's report as printed, read back from the PDF with pdftotext: what an engineer signs
// must hold every part on the page where it belongs.
#include "health/ui/CheckoutReportPdf.h"

#include "support/QtPrinters.h"
#include "support/TestApplication.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace telvara {
namespace {

// Builds a fixed report with a chosen number of output rows; the banner is set only when
// interrupted. Row i has point 5+i and name "Bomba i+1", so 60 outputs give Bomba 1 through Bomba
// 60.
CheckoutReport report(int outputs, bool interrupted) {
    CheckoutReport r;
    r.title = "Verificação de comissionamento - módulo 0004214";
    if (interrupted)
        r.banner = "VERIFICAÇÃO INTERROMPIDA";
    r.fields = {{"Módulo", "0004214"},
                {"Modelo", "VOLK-Sela"},
                {"Endereço", "10.0.0.7"},
                {"Usuário", "tecnico"},
                {"Início", "02/03/2026 08:00:00"},
                {"Término", "02/03/2026 08:00:09"},
                {"Situação", interrupted ? "Interrompida" : "Concluída"}};
    // The summary lines stay the same whatever the number of output rows.
    r.summary = {"Saídas: 4. OK: 3; sem retorno: 1; não testadas: 0.",
                 "Restauração ao estado encontrado conferida em 4 de 4 saídas acionadas.",
                 "Entradas que mudaram: 1 (1 mudança)."};
    r.outputColumns = {"Ponto",
                       "Nome",
                       "Tipo",
                       "Hora",
                       "Encontrado",
                       "Ligar",
                       "Retorno ligar (ms)",
                       "Desligar",
                       "Retorno desligar (ms)",
                       "Deixado",
                       "Restauração",
                       "Resultado"};
    for (int i = 0; i < outputs; ++i)
        r.outputRows.push_back({QString::number(5 + i), QString("Bomba %1").arg(i + 1), "SAIDA DIG",
                                "08:00:01", "OFF", "OK", "632", "OK", "401", "OFF", "conferida",
                                "OK"});
    r.inputColumns = {"Hora", "Entrada", "Nome", "De", "Para"};
    // One input row; its name must appear on the last page, with the signatures.
    r.inputRows = {{"08:00:03", "2", "Porta do painel", "OFF", "ON"}};
    r.notes = {"Um tempo de retorno só aparece quando o módulo informou a mudança."};
    // Two signers, each with three lines, which the last page must show as "Nome:", "Assinatura:"
    // and "Data:".
    r.signers = {"Executante", "Testemunha"};
    r.signatureLines = {"Nome", "Assinatura", "Data"};
    return r;
}

struct PdfCase {
    const char* name;
    int outputs;
    bool interrupted;
    // The least number of pages pdftotext must return for this case.
    int minPages;
};

void PrintTo(const PdfCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckoutReportPdf : public ::testing::TestWithParam<PdfCase> {
protected:
    static void SetUpTestSuite() { test::ensureApplication(); }
    // A new temporary folder for each test, removed with the fixture.
    QTemporaryDir dir;

    // The text of one page, as pdftotext reads it.
    static QString page(const QString& pdf, int n) {
        QProcess p;
        // -f and -l limit the output to page n; "-" sends the text to standard output.
        p.start("pdftotext", {"-f", QString::number(n), "-l", QString::number(n), pdf, "-"});
        // After 20 s the process is killed and whatever was read comes back, possibly nothing,
        // which ends the page loop.
        if (!p.waitForFinished(20000))
            p.kill();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
};

TEST_P(CheckoutReportPdf, EveryPageNumberedAndTheSignaturesOnTheLast) {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const PdfCase& c = GetParam();
    const QString pdf = dir.filePath("verificacao.pdf");
    // An empty string from saveCheckoutPdf means it succeeded.
    ASSERT_EQ(saveCheckoutPdf(pdf, report(c.outputs, c.interrupted)), QString());

    std::vector<QString> pages;
    // Pages are read from 1 until one comes back blank, which is how the end of the document
    // shows; at most 19 are read.
    for (int n = 1; n < 20; ++n) {
        const QString text = page(pdf, n);
        if (text.trimmed().isEmpty())
            break;
        pages.push_back(text);
    }
    ASSERT_GE(static_cast<int>(pages.size()), c.minPages);
    const int m = static_cast<int>(pages.size());
    for (int n = 1; n <= m; ++n) {
        const QString& text = pages[static_cast<std::size_t>(n - 1)];
        // m is the number of pages found, so with three pages page 2 must read "Página 2 de 3".
        EXPECT_TRUE(text.contains(QString("Página %1 de %2").arg(n).arg(m))) << "page " << n;
        // A new page of the outputs' table starts with its headings.
        if (text.contains("Bomba")) {
            EXPECT_TRUE(text.contains("Encontrado")) << "page " << n;
        }
    }
    // The banner appears on the first page only in the interrupted case.
    EXPECT_EQ(pages[0].contains("VERIFICAÇÃO INTERROMPIDA"), c.interrupted);
    EXPECT_TRUE(pages[0].contains("VOLK-Sela"));
    EXPECT_TRUE(pages[0].contains("tecnico"));
    const QString& last = pages.back();
    for (const char* s : {"Executante", "Testemunha", "Nome:", "Assinatura:", "Data:"})
        EXPECT_TRUE(last.contains(s)) << s;
    EXPECT_TRUE(last.contains("Porta do painel")) << "the inputs' table";
    // Each output must be printed on exactly one page. Matching "Bomba 1" followed by a newline or
    // a space keeps it from also counting the pages that hold "Bomba 10" to "Bomba 19".
    for (int i = 0; i < c.outputs; ++i)
        EXPECT_EQ(std::count_if(pages.begin(), pages.end(),
                                [&](const QString& t) {
                                    return t.contains(QString("Bomba %1\n").arg(i + 1)) ||
                                           t.contains(QString("Bomba %1 ").arg(i + 1));
                                }),
                  1)
            << "output " << i + 1 << " printed once";

    // A copy for a person to look at.
    const QString shots = qEnvironmentVariable("TELVARA_TEST_SHOTS");
    if (!shots.isEmpty())
        QFile::copy(pdf, QDir(shots).filePath(QString("verificacao-%1.pdf").arg(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Health, CheckoutReportPdf,
                         ::testing::Values(PdfCase{"interrompida", 4, true, 1},
                                           PdfCase{"longa", 60, false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace telvara
