#pragma once
// The mass-payment window: a list of payments kept in tab-separated files,
// edited through the line editor, with invalid rows in red; the selected
// rows are sent one after another, each when the previous answer is in,
// and every row records whether it succeeded and what the service said.
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/MassPayment.h"
#include "app/core/VarTypes.h"
#include "imaging/PngImageList.h"

namespace app {

class TFormMassPayment;

// The payment list; the user changes no selection while a run is active.
class TListViewPayment : public QTreeWidget {
public:
    explicit TListViewPayment(TFormMassPayment* owner);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    TFormMassPayment* FOwner;
};

class TFormMassPayment : public QMainWindow {
public:
    explicit TFormMassPayment(QWidget* parent = nullptr);
    ~TFormMassPayment() override;

    // Columns of the list.
    enum { ColRecipient, ColAmount, ColCurrency, ColMetal, ColMemo, ColPaymentID, ColError, ColSender, ColCount };

    TListViewPayment* ListViewPayment;
    QProgressBar* ProgressBar;
    QLabel* StaticText;
    QFileDialog* OpenDialog;
    QFileDialog* SaveDialog;
    // Pictures of the three row states.
    std::unique_ptr<imaging::TPngImageList> ImageList;

    QMenu *List1, *Edit1, *Payment1;
    QAction *Open1, *Saveas1, *Close1;
    QAction *Addnew1, *Modify1, *Deleteselected1, *Selectall1, *Selectnotprocessed1, *Selectsuccessfull1,
        *Selectfailed1, *Resetstate1;
    QAction *Startselected1, *Stop1;

    // Handlers.
    void FormShow();
    void Open1Click();
    // True when the list was written.
    bool Saveas1Click();
    void Close1Click();
    void Addnew1Click();
    void Modify1Click();
    void Deleteselected1Click();
    void Selectall1Click();
    void SelectClick(int tag);
    void Resetstate1Click();
    void Startselected1Click();
    void Stop1Click();
    void ApplyLanguage();

    // The rows, in list order, and their replacement (the list is redrawn).
    const TMassList& Rows() const { return FRows; }
    void SetRows(TMassList rows);
    // Indexes of the selected rows, in list order.
    std::vector<int> SelectedRows() const;
    // A run is active (until the answer of the row being paid is in).
    bool Running() const { return FRunning; }
    // The account that pays for rows without a sender of their own (no
    // number: none, and such rows are not sent).
    const TAccount& DefaultSender() const { return FDefaultSender; }
    // The account-change notice (a login begins, or a logout): the default
    // sender is forgotten, its pass phrase wiped, and the header emptied
    // until the next showing takes the account then logged in. A run under
    // way finishes the row on its way and stops.
    void AccountChanged();

    // The answer of row index is in: the row gets its state and error, and
    // the next selected row is sent unless the run was stopped.
    void MassPaymentDone(int32_t index, const TMassPaymentAnswer& answer);

    // The files chosen in the open dialog (none: cancelled) and the file
    // chosen in the save dialog ("" : cancelled); replaceable for tests.
    std::function<QStringList()> OnOpenDialog;
    std::function<QString()> OnSaveDialog;
    // A failure shown to the user; replaceable for tests.
    std::function<void(const QString& text)> OnError;

    // Rows hold outcomes of a run that no "Save as..." has written yet.
    bool OutcomesUnsaved() const { return FOutcomesUnsaved; }
    // Asked before unsaved outcomes would be lost (opening another list,
    // quitting): Save runs "Save as...", Discard goes on, Cancel stays.
    // Returns whether the caller may go on. Nothing is asked while every
    // outcome is saved.
    bool QuerySaveOutcomes();
    enum class TSaveAnswer { Save, Discard, Cancel };
    // The question; replaceable for tests.
    std::function<TSaveAnswer(const QString& text)> OnAskSave;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void ShowRow(int index);
    void ShowRows();
    void SendNext();
    void RowDone(int index);
    void EndRun();
    void UpdateCommands();

    void ForgetDefaultSender();

    TMassList FRows;
    TAccount FDefaultSender;
    int32_t FAccountListener = 0;
    bool FRunning = false;
    bool FOutcomesUnsaved = false;
    std::vector<int> FRunQueue;  // rows of the run, in order
    size_t FRunPos = 0;          // the next of them
    int FInFlight = -1;          // row whose answer is awaited
};

extern TFormMassPayment* FormMassPayment;

class TFormMain;
// Joins the mass-payment window to the main window's commands and to the
// mass-payment answers. Called once after the windows exist.
void ConnectMassPaymentWindow(TFormMain& main);

}  // namespace app
