#include "app/frame/TunemillConverterApp.h"

#include "app/frame/AboutDlg.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MenuStyle.h"
#include "app/framework/Framework.h"
#include "app/framework/IdleProcessor.h"
#include "platform/core/PendingFile.h"

#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <ctime>

CTunemillConverterApp::CTunemillConverterApp() = default;

CTunemillConverterApp::~CTunemillConverterApp() { ExitInstance(); }

bool CTunemillConverterApp::InitInstance(const std::string& argument)
{
    // The Ogg writer draws its stream serial numbers from the C generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // A peer that goes away (CDDB, update server) must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    SetMessageUi(&m_messageUi);
    // A file whose rewrite a kill or a crash cut shows its old content again before
    // anything here reads it.
    SettleCutWrites();
    if (!dynamic_cast<CAppStyle*>(QApplication::style()))
        QApplication::setStyle(new CAppStyle);

    m_pMainWnd = std::make_unique<CMainFrame>();
    SetMainWnd(m_pMainWnd.get());
    m_pMainWnd->Commands().SetHandler(ID_APP_ABOUT, [this] { OnAppAbout(); });
    if (!m_pMainWnd->PreCreateWindow(argument) || m_pMainWnd->OnCreate() != 0)
        return false;
    m_pMainWnd->ShowWindow();
    m_pIdle = std::make_unique<CIdleProcessor>([this] { OnIdle(); });
    return true;
}

int CTunemillConverterApp::Run()
{
    int code = QApplication::exec();
    ExitInstance();
    return code;
}

void CTunemillConverterApp::OnIdle()
{
    if (!m_pMainWnd)
        return;
    m_pMainWnd->UpdateToolbarButtons();
    m_pMainWnd->OnUpdateSummaryPane();
}

void CTunemillConverterApp::OnAppAbout()
{
    CAboutDlg dlg(m_pMainWnd.get());
    dlg.DoModal();
}

void CTunemillConverterApp::ExitInstance()
{
    m_pIdle.reset();
    if (m_pMainWnd) {
        BeginShutdown();  // a worker waiting for the GUI is let go, so it can be joined
        m_pMainWnd->ShutDown();  // no thread runs past this point
        SetMainWnd(nullptr);
        m_pMainWnd.reset();
    }
    SetMessageUi(nullptr);
}
