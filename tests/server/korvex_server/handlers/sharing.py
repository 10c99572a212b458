"""Account rights (Get/Grant/RevokeRights, DiscoverRights), distribution list members, share info and
mountpoints.

An account's rights are aces {"right", "gt", "kvd" (grantee id), "d" (grantee name)}: what the
account lets others do on its behalf. A distribution list is {"name", "display", "members", "rights"};
its rights say who may send as the list.
"""

from ..model import rights_of
from ..soap import NS_ACCOUNT, NS_MAIL, SoapFault, child, children, int_value
from . import handler

GRANTEE_TYPES = ("usr", "grp")


def find_dl(directory, name):
    for dl in directory.dls:
        if dl["name"].lower() == (name or "").lower():
            return dl
    return None


def _member_of(directory, account, dl_name):
    dl = find_dl(directory, dl_name)
    return dl is not None and any(m.lower() in [account.name.lower()] + [a.lower() for a in account.aliases]
                                  for m in dl["members"])


def holds(directory, ace, account):
    """Whether the ace applies to the account."""
    if ace.get("gt") == "usr":
        return ace.get("kvd") == account.id
    if ace.get("gt") == "grp":
        return _member_of(directory, account, ace.get("d"))
    return ace.get("gt") in ("all", "pub")


def _grantee(directory, ace):
    """An ace of a request -> the stored form; faults for an unknown grantee."""
    gt = ace.get("gt")
    if not ace.get("right") or gt not in GRANTEE_TYPES:
        raise SoapFault("service.INVALID_REQUEST", "an ace needs right and gt usr or grp")
    by_id, by_name = ace.get("kvd"), ace.get("d")
    if gt == "grp":
        dl = find_dl(directory, by_name)
        if dl is None:
            raise SoapFault("account.NO_SUCH_DISTRIBUTION_LIST", "no such distribution list: %s" % by_name)
        return {"right": ace.get("right"), "gt": gt, "kvd": dl["name"], "d": dl["name"]}
    grantee = directory.find_account("id", by_id) if by_id else directory.find_account("name", by_name or "")
    if grantee is None:
        raise SoapFault("account.NO_SUCH_ACCOUNT", "no such account: %s" % (by_id or by_name))
    return {"right": ace.get("right"), "gt": gt, "kvd": grantee.id, "d": grantee.name}


def _aces(call, name, aces):
    x = call.answer(name, NS_ACCOUNT)
    for ace in aces:
        x.leaf("ace", attrs={"right": ace["right"], "gt": ace["gt"], "d": ace.get("d"), "kvd": ace.get("kvd")})
    return x.end(name).text()


@handler(NS_ACCOUNT, "GetRightsRequest")
def get_rights(call):
    account = call.auth().account
    wanted = [a.get("right") for a in children(call.el, "ace") if a.get("right")]
    return _aces(call, "GetRightsResponse", [a for a in account.rights if not wanted or a["right"] in wanted])


@handler(NS_ACCOUNT, "GrantRightsRequest")
def grant_rights(call):
    account = call.auth().account
    granted = [_grantee(call.dir, a) for a in children(call.el, "ace")]
    for ace in granted:
        if not any(a["right"] == ace["right"] and a["kvd"] == ace["kvd"] for a in account.rights):
            account.rights.append(ace)
    return _aces(call, "GrantRightsResponse", granted)


@handler(NS_ACCOUNT, "RevokeRightsRequest")
def revoke_rights(call):
    account = call.auth().account
    revoked = []
    for ace in [_grantee(call.dir, a) for a in children(call.el, "ace")]:
        kept = [a for a in account.rights if not (a["right"] == ace["right"] and a["kvd"] == ace["kvd"])]
        if len(kept) != len(account.rights):
            revoked.append(ace)
        account.rights = kept
    return _aces(call, "RevokeRightsResponse", revoked)


@handler(NS_ACCOUNT, "DiscoverRightsRequest")
def discover_rights(call):
    me = call.auth().account
    rights = [r.text.strip() for r in children(call.el, "right") if (r.text or "").strip()]
    if not rights:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: right")
    x = call.answer("DiscoverRightsResponse", NS_ACCOUNT)
    for right in rights:
        x.open("targets", {"right": right})
        for other in call.dir.accounts:
            if other is not me and any(a["right"] == right and holds(call.dir, a, me) for a in other.rights):
                x.open("target", {"type": "account", "id": other.id, "name": other.name, "d": other.display_name})
                x.leaf("email", attrs={"addr": other.name})
                x.end("target")
        for dl in call.dir.dls:
            if any(a["right"] == right and holds(call.dir, a, me) for a in dl.get("rights", [])):
                x.open("target", {"type": "dl", "name": dl["name"], "d": dl.get("display")})
                x.leaf("email", attrs={"addr": dl["name"]})
                x.end("target")
        x.end("targets")
    return x.end("DiscoverRightsResponse").text()


@handler(NS_ACCOUNT, "GetDistributionListMembersRequest")
def get_dl_members(call):
    call.auth()
    name = (child(call.el, "dl").text or "").strip() if child(call.el, "dl") is not None else ""
    from . import gal
    if gal.answers_members(call, name):
        return gal.get_members(call, name, int_value(call.el.get("limit", "0"), "limit"),
                               int_value(call.el.get("offset", "0"), "offset"))
    dl = find_dl(call.dir, name)
    if dl is None:
        raise SoapFault("account.NO_SUCH_DISTRIBUTION_LIST", "no such distribution list: %s" % name,
                        [("name", "STR", name)])
    limit = int_value(call.el.get("limit", "0"), "limit")
    offset = int_value(call.el.get("offset", "0"), "offset")
    if limit < 0 or offset < 0:
        raise SoapFault("service.INVALID_REQUEST", "limit and offset must not be negative")
    members = dl["members"]
    page = members[offset:offset + limit] if limit else members[offset:]
    more = offset + len(page) < len(members)
    x = call.answer("GetDistributionListMembersResponse", NS_ACCOUNT, {"more": int(more), "total": len(members)})
    for m in page:
        x.leaf("dlm", m)
    return x.end("GetDistributionListMembersResponse").text()


def shares_for(directory, me, owner=None):
    """(owner account, folder, grant) of every folder of another account that grants me rights."""
    found = []
    for other in directory.accounts:
        if other is me or (owner is not None and other is not owner):
            continue
        mbox = other.mailbox
        for f in sorted(mbox.folders(), key=lambda f: f.id):
            for g in f.grants:
                if g.get("perm") and holds(directory, g, me):
                    found.append((other, f, g))
    return found


@handler(NS_ACCOUNT, "GetShareInfoRequest")
def get_share_info(call):
    me = call.auth().account
    owner_el = child(call.el, "owner")
    owner = None
    if owner_el is not None:
        by = owner_el.get("by", "name")
        owner = call.dir.find_account(by, (owner_el.text or "").strip())
        if owner is None:
            raise SoapFault("account.NO_SUCH_ACCOUNT", "no such account: %s" % (owner_el.text or ""))
    x = call.answer("GetShareInfoResponse", NS_ACCOUNT)
    for other, f, g in shares_for(call.dir, me, owner):
        x.leaf("share", attrs={"ownerId": other.id, "ownerEmail": other.name, "ownerName": other.display_name,
                               "folderId": f.id, "folderPath": other.mailbox.folder_path(f), "view": f.view,
                               "rights": g.get("perm"), "granteeType": g.get("gt"), "granteeId": g.get("kvd"),
                               "granteeName": g.get("d")})
    return x.end("GetShareInfoResponse").text()


@handler(NS_MAIL, "CreateMountpointRequest")
def create_mountpoint(call):
    mbox = call.mailbox()
    link = child(call.el, "link")
    if link is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: link")
    owner = call.dir.find_account("name", link.get("owner") or "") or \
        call.dir.find_account("id", link.get("zid") or "")
    if owner is None:
        raise SoapFault("account.NO_SUCH_ACCOUNT", "no such account: %s" % (link.get("owner") or ""))
    remote = owner.mailbox.folder(int_value(link.get("rid"), "remote folder id"))
    if not rights_of(remote, call.auth().account.id):
        raise SoapFault("service.PERM_DENIED", "permission denied: %s does not share folder %s"
                        % (owner.name, remote.id))
    parent = int_value(link.get("l") or "1", "folder id")
    f = mbox.add_folder(link.get("name"), parent, link.get("view") or remote.view)
    f.color = link.get("color")
    f.attrs = {"owner": owner.name, "zid": owner.id, "rid": str(remote.id), "link": "1"}
    x = call.answer("CreateMountpointResponse", NS_MAIL)
    x.leaf("link", attrs={"id": f.id, "name": f.name, "l": f.folder_id, "owner": owner.name, "zid": owner.id,
                          "rid": remote.id, "view": f.view, "color": f.color})
    return x.end("CreateMountpointResponse").text()
