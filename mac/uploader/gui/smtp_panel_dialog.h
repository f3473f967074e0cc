// The outgoing mail server sheet drawn with Qt, over SMTPPanelController: shown
// window-modal on the window whose settings record it edits (Sendalo's preferences, the
// Creator's definition window).
#pragma once

class QWidget;
class SMTPPanelController;

// Runs the sheet on `parent` until Apply or Don't Apply: the panel's answer (1 written,
// 0 not).
int runSMTPPanelDialog(SMTPPanelController& panel, QWidget* parent);
