// The database dialog's rows of VAT cases, driven through their named controls as a person would:
// what they show, how the reason follows the chosen code, when "Rendben" is refused, and what the
// dialog hands back.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "server/registry/vat_cases.h"
#include "server/ui/database_dialogs.h"

namespace fiscora::server::ui {

class DatabaseDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void theVatCaseRowsShowTheDatabasesCasesAndHandThemBack();
    void theReasonFollowsTheCodeUnlessItIsOnesOwnAndMustBeUsable();

private:
    template <typename T>
    static T* control(QDialog& dialog, const char* name)
    {
        auto* found = dialog.findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr)
            qFatal("no control %s", name);
        return found;
    }

    static void choose(QDialog& dialog, const char* combo, const char* code)
    {
        QComboBox* box = control<QComboBox>(dialog, combo);
        box->setCurrentIndex(box->findData(QString::fromLatin1(code)));
    }

    static QString code(QDialog& dialog, const char* combo)
    {
        return control<QComboBox>(dialog, combo)->currentData().toString();
    }
};

void DatabaseDialogsTest::theVatCaseRowsShowTheDatabasesCasesAndHandThemBack()
{
    TfrmEditDatabase dialog;
    QCOMPARE(control<QGroupBox>(dialog, "grpVatCases")->title(),
             QStringLiteral(" ÁFA-mentességi esetek (3.0-s számlaadat) "));
    // A new database starts with the defaults.
    QCOMPARE(code(dialog, "cbbVatCaseM"), QStringLiteral("TAM"));
    QCOMPARE(control<QLineEdit>(dialog, "dfVatReasonM")->text(), QStringLiteral("tárgyi adómentes"));
    QCOMPARE(code(dialog, "cbbVatCaseEM"), QStringLiteral("KBAET"));
    QCOMPARE(code(dialog, "cbbVatCaseAHK"), QStringLiteral("ATK"));
    QCOMPARE(control<QLineEdit>(dialog, "dfVatReasonAHK")->text(), QStringLiteral("ÁFA tv. hatályán kívüli"));
    QComboBox* codes = control<QComboBox>(dialog, "cbbVatCaseEM");
    QCOMPARE(codes->count(), 12); // eleven codes, the out-of-scope ones after a separator
    QCOMPARE(codes->itemText(codes->findData(QStringLiteral("EUFAD37"))),
             QStringLiteral("EUFAD37 (hatályon kívüli)"));
    QCOMPARE(codes->itemText(codes->findData(QStringLiteral("AAM"))), QStringLiteral("AAM (adómentes)"));

    // A stored database shows its own cases and hands them back with the connection fields.
    DatabaseFields stored{"srv", "/erp.fdb", "SYSDBA", "titok", {}};
    QVERIFY(stored.vatCases.set("M", "AAM", "alanyi adómentes (saját)").empty());
    QVERIFY(stored.vatCases.set("AHK", "EUE").empty());
    dialog.setFields(stored);
    QCOMPARE(code(dialog, "cbbVatCaseM"), QStringLiteral("AAM"));
    QCOMPARE(control<QLineEdit>(dialog, "dfVatReasonM")->text(), QStringLiteral("alanyi adómentes (saját)"));
    QCOMPARE(code(dialog, "cbbVatCaseAHK"), QStringLiteral("EUE"));
    QVERIFY(control<QPushButton>(dialog, "btnOk")->isEnabled());
    const DatabaseFields back = dialog.fields();
    QCOMPARE(back.path, std::string("/erp.fdb"));
    QVERIFY(back.vatCases == stored.vatCases);

    // The default button sets every row back.
    control<QPushButton>(dialog, "btnVatCasesDefault")->click();
    QVERIFY(dialog.fields().vatCases == registry::VatCaseTable());
}

void DatabaseDialogsTest::theReasonFollowsTheCodeUnlessItIsOnesOwnAndMustBeUsable()
{
    TfrmEditDatabase dialog;
    QLineEdit* reasonM = control<QLineEdit>(dialog, "dfVatReasonM");
    QPushButton* ok = control<QPushButton>(dialog, "btnOk");
    QLabel* problem = control<QLabel>(dialog, "lblVatCaseProblem");

    // The standard reason of the code before follows the code ...
    choose(dialog, "cbbVatCaseM", "AAM");
    QCOMPARE(reasonM->text(), QStringLiteral("alanyi adómentes"));
    // ... a reason of one's own stays.
    reasonM->setText(QStringLiteral("export, saját szöveg"));
    choose(dialog, "cbbVatCaseM", "EAM");
    QCOMPARE(reasonM->text(), QStringLiteral("export, saját szöveg"));
    QCOMPARE(dialog.fields().vatCases.at("M"),
             (registry::VatCase{"M", false, "EAM", "export, saját szöveg"}));
    // Out of scope as soon as an out-of-scope code is chosen, on any key.
    choose(dialog, "cbbVatCaseEM", "EUFADE");
    QVERIFY(dialog.fields().vatCases.at("EM").outOfScope);

    // A blank reason refuses "Rendben" and says why; the reason is at most 200 characters long.
    QLineEdit* reasonAhk = control<QLineEdit>(dialog, "dfVatReasonAHK");
    reasonAhk->setText(QStringLiteral("   "));
    QVERIFY(!ok->isEnabled());
    QCOMPARE(problem->text(), QStringLiteral("AHK: az indoklás nem lehet üres"));
    reasonAhk->setText(QString(250, QChar(0x0151))); // "ő"
    QCOMPARE(reasonAhk->text().size(), 200);
    QVERIFY(ok->isEnabled());
    QVERIFY(problem->text().isEmpty());
    QCOMPARE(dialog.fields().vatCases.at("AHK").reason.size(), std::size_t{400});
}

} // namespace fiscora::server::ui

QTEST_MAIN(fiscora::server::ui::DatabaseDialogsTest)
#include "database_dialogs_test.moc"
