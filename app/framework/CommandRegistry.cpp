/*
 * Holds commands by id and keeps the Qt actions bound to them in step with their rules. A
 * triggered action goes through Execute, which checks the rule, runs the handler and then
 * refreshes the actions of that id. Aliases are resolved in FindHandler alone, so enabling,
 * executing and invoking agree on which handler an id has.
 */
#include "app/framework/CommandRegistry.h"

#include <QAction>
#include <QMenu>

void CCommandRegistry::Add(UINT id, Rule enabled, Handler handler, Rule checked)
{
    m_commands[id] = Command{std::move(enabled), std::move(handler), std::move(checked)};
}

void CCommandRegistry::AddAlias(UINT id, UINT target, Rule enabled)
{
    m_commands[id] = Command{std::move(enabled), {}, {}, target};
}

const CCommandRegistry::Handler* CCommandRegistry::FindHandler(UINT id) const
{
    auto it = m_commands.find(id);
    if (it == m_commands.end())
        return nullptr;
    // Target 0 marks an ordinary command. Only one step is followed: an alias of an alias finds
    // the second one's empty handler and so counts as having none.
    if (it->second.target) {
        it = m_commands.find(it->second.target);
        if (it == m_commands.end())
            return nullptr;
    }
    return it->second.handler ? &it->second.handler : nullptr;
}

void CCommandRegistry::SetHandler(UINT id, Handler handler)
{
    auto it = m_commands.find(id);
    // An unknown id is ignored, so the command must be added before its handler is set.
    if (it != m_commands.end())
        it->second.handler = std::move(handler);
}

bool CCommandRegistry::HasHandler(UINT id) const { return FindHandler(id) != nullptr; }

void CCommandRegistry::Bind(UINT id, QAction* action)
{
    m_actions[action] = id;
    // The map holds bare pointers; without this, a later update would touch a deleted action.
    QObject::connect(action, &QObject::destroyed, &m_context, [this, action] { m_actions.erase(action); });
    QObject::connect(action, &QAction::triggered, &m_context, [this, id] { Execute(id); });
    UpdateAction(action);
}

void CCommandRegistry::Unbind(QAction* action) { m_actions.erase(action); }

void CCommandRegistry::WatchMenu(QMenu* menu)
{
    QObject::connect(menu, &QMenu::aboutToShow, &m_context, [this, menu] { UpdateActions(menu); });
}

bool CCommandRegistry::IsEnabled(UINT id) const
{
    auto it = m_commands.find(id);
    if (it == m_commands.end() || !FindHandler(id))
        return false;
    // An alias is judged by its own rule, not its target's; an empty rule means enabled.
    return !it->second.enabled || it->second.enabled();
}

bool CCommandRegistry::IsChecked(UINT id) const
{
    auto it = m_commands.find(id);
    return it != m_commands.end() && it->second.checked && it->second.checked();
}

bool CCommandRegistry::Execute(UINT id)
{
    if (!IsEnabled(id))
        return false;
    Handler h = *FindHandler(id);  // a copy: the handler may replace itself
    h();
    // A checkable item toggles itself when chosen; its rule has the last word.
    for (const auto& [action, actionId] : m_actions)
        if (actionId == id)
            UpdateAction(action);
    return true;
}

bool CCommandRegistry::Invoke(UINT id)
{
    const Handler* found = FindHandler(id);
    if (!found)
        return false;
    Handler h = *found;
    h();
    return true;
}

void CCommandRegistry::UpdateAction(QAction* action) const
{
    auto it = m_actions.find(action);
    if (it == m_actions.end())
        return;
    action->setEnabled(IsEnabled(it->second));
    auto cmd = m_commands.find(it->second);
    // An action whose command has no check rule keeps its checkable state as it is.
    if (cmd != m_commands.end() && cmd->second.checked) {
        action->setCheckable(true);
        action->setChecked(cmd->second.checked());
    }
}

void CCommandRegistry::UpdateActions()
{
    for (const auto& [action, id] : m_actions)
        UpdateAction(action);
}

void CCommandRegistry::UpdateActions(QMenu* menu)
{
    // Entries that were never bound, such as separators, are passed over by UpdateAction.
    for (QAction* a : menu->actions())
        UpdateAction(a);
}
