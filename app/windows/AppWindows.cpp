/*
 * Builds the program's windows and later tears them down. The constructor creates each form into
 * TData, which owns it, and publishes it through its global pointer. It then joins the form to the
 * main window through its Connect function and registers a language callback for it, and loads the
 * language last of all. The destructor stops requests and removes every language callback. It then
 * empties the request views and callbacks that reach into the forms, and releases each form after
 * the forms parented to it, clearing its global just before.
 */
#include "app/windows/AppWindows.h"

#include <QApplication>

#include "app/core/HTTPThread.h"
#include "app/core/HistoryRequests.h"
#include "app/core/Registration.h"
#include "app/core/SpendRequests.h"
#include "app/core/LangFunctions.h"
#include "app/core/Variables.h"
#include "app/windows/Pictures.h"
#include "app/windows/ScreenFit.h"
#include "app/windows/UnitAbout.h"
#include "app/windows/UnitBalanceLimitChecker.h"
#include "app/windows/UnitCommissionCalculator.h"
#include "app/windows/UnitHistory.h"
#include "app/windows/UnitHistoryItem.h"
#include "app/windows/UnitLog.h"
#include "app/windows/UnitLogin.h"
#include "app/windows/UnitMain.h"
#include "app/windows/UnitNew.h"
#include "app/windows/UnitMassEdit.h"
#include "app/windows/UnitMassPayment.h"
#include "app/windows/UnitOptions.h"
#include "app/windows/UnitProcessing.h"
#include "app/windows/UnitSpend.h"
#include "app/windows/WindowOrder.h"
#include "asn1/Asn1.h"
#include "asn1/Asn1Module.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "net/kestblock.h"
#include "tls/SslCorvex.h"

namespace app {

// The modules are added in this fixed order, so the cipher, big-integer, ASN.1, TLS and socket
// modules are all in the list before the application's history, spend and registration request
// modules.
void RegisterProgramStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    mpint::RegisterStartup(list);
    // The engine's pool, then the names of object identifiers and the module registry.
    asn1::RegisterModuleStartup(list);
    // Our TLS under the sockets: every https request travels over it.
    tls::RegisterTlsPluginStartup(list);
    // The requests add the sockets too; a name added twice runs once.
    net::RegisterStartup(list);
    RegisterHistoryStartup(list);
    RegisterSpendStartup(list);
    RegisterRegistrationStartup(list);
}

// Sole owner of every window; the global Form* pointers only borrow from these members, so each
// global is set right after its form is made and cleared right before it is reset.
struct TAppWindows::TData {
    std::unique_ptr<TFormMain> Main;
    std::unique_ptr<TFormLogin> Login;
    std::unique_ptr<TFormAbout> About;
    std::unique_ptr<TFormLog> Log;
    std::unique_ptr<TFormOptions> Options;
    std::unique_ptr<TFormSpend> Spend;
    std::unique_ptr<TFormProcessing> Processing;
    std::unique_ptr<TFormHistory> History;
    std::unique_ptr<TFormHistoryItem> HistoryItem;
    std::unique_ptr<TFormNew> New;
    std::unique_ptr<TFormProcessingNew> ProcessingNew;
    std::unique_ptr<TFormCommissionCalculator> Calculator;
    std::unique_ptr<TFormBalanceLimitChecker> Checker;
    std::unique_ptr<TFormMassEdit> MassEdit;
    std::unique_ptr<TFormMassPayment> MassPayment;
    std::unique_ptr<QObject> ScreenFit;  // every window shown inside a screen
    std::unique_ptr<QObject> ModalAbove;  // modal windows above the tool windows
};

TAppWindows::TAppWindows() : FData(std::make_unique<TData>()) {
    TData& d = *FData;
    // Installed before any window exists, so the main window's first showing is already watched;
    // with a null owner the object has no Qt parent and the unique_ptr alone deletes it.
    d.ScreenFit.reset(InstallScreenFit(nullptr));
    d.ModalAbove.reset(InstallModalAboveStayOnTop(nullptr));
    // The main window has no parent; most later forms take it as their parent.
    d.Main = std::make_unique<TFormMain>();
    FormMain = d.Main.get();
    // Windows take the texts of every language switch in creation order.
    AddLanguageWindow("FormMain", [] {
        FormMain->ApplyLanguage();
        FormMain->ShowBalance();
    });
    d.Login = std::make_unique<TFormLogin>(d.Main.get());
    FormLogin = d.Login.get();
    ConnectLoginWindow(*FormMain);
    // The two login commands are enabled only after the login window exists and has been
    // connected.
    FormMain->SetCommandAvailable(FormMain->Login1, true);
    FormMain->SetCommandAvailable(FormMain->Login2, true);
    d.About = std::make_unique<TFormAbout>(d.Main.get());
    FormAbout = d.About.get();
    d.Log = std::make_unique<TFormLog>(d.Main.get());
    FormLog = d.Log.get();
    d.Options = std::make_unique<TFormOptions>(d.Main.get());
    FormOptions = d.Options.get();
    ConnectOptionsWindow(*FormMain);
    // True only while some modal widget other than the main window is active; with no modal widget
    // up it is false.
    FormMain->OtherDialogShowing = [] {
        QWidget* modal = QApplication::activeModalWidget();
        return modal != nullptr && modal != FormMain;
    };
    // Pictures that could not be read while the windows were built.
    for (const std::string& message : TakePictureMessages()) AddLogLine(message);
    // Where the files are kept and files that others may read.
    for (const std::string& line : StartupLogLines) AddLogLine(line);
    AddLanguageWindow("FormLog", [] { FormLog->ApplyLanguage(); });
    AddLanguageWindow("FormAbout", [] { FormAbout->ApplyLanguage(); });
    AddLanguageWindow("FormOptions", [] { FormOptions->ApplyLanguage(); });
    d.Spend = std::make_unique<TFormSpend>(d.Main.get());
    FormSpend = d.Spend.get();
    // Processing is parented to Spend, not to Main, and is released before Spend in the
    // destructor.
    d.Processing = std::make_unique<TFormProcessing>(d.Spend.get());
    FormProcessing = d.Processing.get();
    ConnectSpendWindow(*FormMain);
    AddLanguageWindow("FormSpend", [] { FormSpend->ApplyLanguage(); });
    AddLanguageWindow("FormProcessing", [] { FormProcessing->ApplyLanguage(); });
    // History has no parent, so it is a top-level window of its own rather than one owned by Main.
    d.History = std::make_unique<TFormHistory>();
    FormHistory = d.History.get();
    // HistoryItem belongs to History and is released before it.
    d.HistoryItem = std::make_unique<TFormHistoryItem>(d.History.get());
    FormHistoryItem = d.HistoryItem.get();
    ConnectHistoryWindow(*FormMain);
    AddLanguageWindow("FormHistory", [] { FormHistory->ApplyLanguage(); });
    AddLanguageWindow("FormHistoryItem", [] { FormHistoryItem->ApplyLanguage(); });
    d.New = std::make_unique<TFormNew>(d.Main.get());
    FormNew = d.New.get();
    // ProcessingNew belongs to New and is released before it.
    d.ProcessingNew = std::make_unique<TFormProcessingNew>(d.New.get());
    FormProcessingNew = d.ProcessingNew.get();
    ConnectNewWindow(*FormMain);
    AddLanguageWindow("FormNew", [] { FormNew->ApplyLanguage(); });
    AddLanguageWindow("FormProcessingNew", [] { FormProcessingNew->ApplyLanguage(); });
    d.Calculator = std::make_unique<TFormCommissionCalculator>(d.Main.get());
    FormCommissionCalculator = d.Calculator.get();
    ConnectCommissionCalculator(*FormMain);
    AddLanguageWindow("FormCommissionCalculator", [] { FormCommissionCalculator->ApplyLanguage(); });
    d.Checker = std::make_unique<TFormBalanceLimitChecker>(d.Main.get());
    FormBalanceLimitChecker = d.Checker.get();
    ConnectBalanceLimitChecker(*FormMain);
    AddLanguageWindow("FormBalanceLimitChecker", [] { FormBalanceLimitChecker->ApplyLanguage(); });
    d.MassEdit = std::make_unique<TFormMassEdit>(d.Main.get());
    FormMassEdit = d.MassEdit.get();
    AddLanguageWindow("FormMassEdit", [] { FormMassEdit->ApplyLanguage(); });
    d.MassPayment = std::make_unique<TFormMassPayment>(d.Main.get());
    FormMassPayment = d.MassPayment.get();
    ConnectMassPaymentWindow(*FormMain);
    AddLanguageWindow("FormMassPayment", [] { FormMassPayment->ApplyLanguage(); });
    // Runs once all fourteen windows have registered, so every one of them gets its texts from
    // this first load.
    LoadLanguage();
}

TAppWindows::~TAppWindows() {
    // Running requests are stopped before any window goes, so that no answer can reach a form that
    // is being destroyed.
    StopRequests();
    TData& d = *FData;
    // All fourteen registered names are removed before any form is released, so that a language
    // switch cannot call into a freed window.
    for (const char* name : {"FormProcessingNew", "FormNew", "FormMassPayment", "FormMassEdit", "FormBalanceLimitChecker", "FormCommissionCalculator"})
        RemoveLanguageWindow(name);
    for (const char* name : {"FormHistoryItem", "FormHistory", "FormProcessing", "FormSpend", "FormOptions", "FormAbout", "FormLog", "FormMain"})
        RemoveLanguageWindow(name);
    // An empty view detaches the history requests from the history windows before those windows
    // are reset, and the main window's history callbacks are cleared for the same reason.
    SetHistoryView(THistoryView{});
    if (FormMain) {
        FormMain->OnHistoryWindow = nullptr;
        FormMain->OnCloseHistory = nullptr;
    }
    // Each global is nulled before its form is reset, so anything reached during destruction finds
    // null rather than a dangling pointer.
    FormHistoryItem = nullptr;
    d.HistoryItem.reset();
    FormHistory = nullptr;
    d.History.reset();
    // The spend and registration views are emptied before the New, Spend and Processing windows
    // they could reach are released.
    SetSpendView(TSpendView{});
    SetRegistrationView(TRegistrationView{});
    FormProcessingNew = nullptr;
    d.ProcessingNew.reset();
    FormNew = nullptr;
    d.New.reset();
    // The calculator's part of its rates answers goes with it.
    TRequestKind calculatorRates = RequestKind(KindCalculatorRates);
    // The kind is copied, only its Release is cleared, and it is written back, so every other
    // field of the calculator-rates entry stays as it was.
    calculatorRates.Release = nullptr;
    SetRequestKind(KindCalculatorRates, calculatorRates);
    FormMassPayment = nullptr;
    d.MassPayment.reset();
    FormMassEdit = nullptr;
    d.MassEdit.reset();
    FormBalanceLimitChecker = nullptr;
    d.Checker.reset();
    FormCommissionCalculator = nullptr;
    d.Calculator.reset();
    FormProcessing = nullptr;
    d.Processing.reset();
    FormSpend = nullptr;
    d.Spend.reset();
    FormOptions = nullptr;
    d.Options.reset();
    FormLog = nullptr;
    d.Log.reset();
    FormAbout = nullptr;
    d.About.reset();
    FormLogin = nullptr;
    d.Login.reset();
    // The main window goes last. Its child forms are already gone, so Qt does not delete them a
    // second time when the unique_ptr frees it.
    FormMain = nullptr;
    d.Main.reset();
}

}  // namespace app
