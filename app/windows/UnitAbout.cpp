/*
 * Builds the about box: the enlarged tray picture on a panel beside a word-wrapped label, and one
 * default button that closes the dialog. The outer layout is fixed-size, so the dialog takes the
 * size of its contents and refits when ApplyLanguage changes the texts. ApplyLanguage runs last in
 * the constructor because it writes into the label and the button, which must exist by then. It
 * can be called again later to switch language.
 */
#include "app/windows/UnitAbout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/Text1252.h"
#include "app/windows/Pictures.h"

namespace app {

// Global pointer to the about box; it stays null until something assigns it.
TFormAbout* FormAbout = nullptr;

namespace {
const char* const ProductVersion = "1.0";
const char* const OwnershipNotice = "Copyright (c) the Maravel developers. All rights reserved.";
}  // namespace

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("FormAbout");
    PanelQuorvel = new QWidget(this);
    PanelQuorvel->setObjectName("PanelQuorvel");
    ImageQuorvel = new QLabel(PanelQuorvel);
    ImageQuorvel->setObjectName("ImageQuorvel");
    // The product's coin, enlarged without smoothing so that it stays crisp.
    ImageQuorvel->setPixmap(PicturePixmap("tray-1").scaled(3 * PictureSize, 3 * PictureSize));
    auto* panelLayout = new QVBoxLayout(PanelQuorvel);
    panelLayout->addWidget(ImageQuorvel);
    panelLayout->addStretch();
    LabelAbout = new QLabel(this);
    LabelAbout->setObjectName("LabelAbout");
    LabelAbout->setWordWrap(true);
    // A floor for the wrapped text's width, so the label does not shrink to a narrow, tall column
    // under the fixed-size layout.
    LabelAbout->setMinimumWidth(300);
    ButtonCancel = new QPushButton(this);
    ButtonCancel->setObjectName("ButtonCancel");
    ButtonCancel->setDefault(true);
    // The button rejects the dialog, so exec() reports Rejected even though the button reads Ok.
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* top = new QHBoxLayout;
    top->addWidget(PanelQuorvel);
    top->addWidget(LabelAbout, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ApplyLanguage();
}

// Joins name, version, the translated purpose and the notice into one string, with a blank line
// between each part, and converts it once with FromAnsi. It is static, so it needs no open dialog.
QString TFormAbout::AboutText() {
    return FromAnsi(std::string(ProductName) + " " + ProductVersion + "\n\n" +
                    LangText("AboutText",
                             "The wrapper for Quorvel payment service which allows you to make "
                             "transactions without visiting website.") +
                    "\n\n" + OwnershipNotice);
}

void TFormAbout::ApplyLanguage() {
    setWindowTitle(FromAnsi(LangText("AboutTitle", "About")));
    LabelAbout->setText(AboutText());
    ButtonCancel->setText(FromAnsi(LangText("ButtonOk", "Ok")));
}

}  // namespace app
