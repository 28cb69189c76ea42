// Commands by id: the action that carries each one out, the rule that enables it and
// the rule that checks it. Rules run when a menu opens, on idle and again just before
// a command runs, so a disabled command does nothing, whatever key or button sent it.
#pragma once
#include "platform/core/Types.h"

#include <QObject>

#include <functional>
#include <map>

class QAction;
class QMenu;

class CCommandRegistry {
public:
    using Handler = std::function<void()>;
    using Rule = std::function<bool()>;

    // A command with no handler yet is shown but stays disabled.
    void Add(UINT id, Rule enabled, Handler handler = {}, Rule checked = {});
    // A second id for a command (a context menu's item): its own rule, the target's handler.
    void AddAlias(UINT id, UINT target, Rule enabled);
    void SetHandler(UINT id, Handler handler);
    bool Contains(UINT id) const { return m_commands.count(id) != 0; }
    bool HasHandler(UINT id) const;

    // Actions that send the command; their states follow its rules.
    void Bind(UINT id, QAction* action);
    void Unbind(QAction* action);
    // Re-evaluates the actions of a menu whenever it opens.
    void WatchMenu(QMenu* menu);

    bool IsEnabled(UINT id) const;
    bool IsChecked(UINT id) const;
    // Carries out an enabled command; false when unknown, without handler or disabled.
    bool Execute(UINT id);
    // Runs the handler whatever the rule says (the command-line verbs do that).
    bool Invoke(UINT id);
    void UpdateActions();
    void UpdateActions(QMenu* menu);

private:
    struct Command {
        Rule enabled;
        Handler handler;
        Rule checked;
        UINT target = 0;  // an alias carries out this command
    };
    const Handler* FindHandler(UINT id) const;
    void UpdateAction(QAction* action) const;
    std::map<UINT, Command> m_commands;
    std::map<QAction*, UINT> m_actions;
    QObject m_context;  // its connections end with the registry
};
