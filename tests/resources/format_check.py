#!/usr/bin/env python3
# format_check.py - every string resource's printf conversions against the argument lists of
# the calls that format it, read from the program's sources with libclang; run by CTest.
#
# A text is formatted where LoadString fills a buffer that a wsprintf then takes as its format.
# A function that passes one of its parameters on as the text's number (smtpSendMessage,
# smtpLog, netCutOff, ...) formats that text for each of its callers, with the callers'
# arguments in place of its parameters; a call guarded by a parameter's test against nullptr
# counts only for callers whose argument passes the test. A conversion with no argument, or
# with a null or defaulted one, prints "(null)" into a reply or a log line; one whose argument
# is of the other kind reads garbage. Either fails the check, naming the text and the call.
import argparse
import json
import os
import re
import shlex
import sys

try:
    import clang.cindex as ci
except ImportError:  # Debian's python3-clang, used from another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    import clang.cindex as ci

K = ci.CursorKind
PROGRAM_DIRS = ("session", "net", "shell", "mailstore", "mailview", "resources")
WRAPPERS = (K.UNEXPOSED_EXPR, K.PAREN_EXPR, K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR,
            K.CXX_FUNCTIONAL_CAST_EXPR)
NULLS = (K.CXX_NULL_PTR_LITERAL_EXPR, K.GNU_NULL_EXPR)
CONVERSION = re.compile(r"%([-+ #0]*)(\*|\d+)?(?:\.(\*|\d+))?(hh|h|ll|l|z|j|t|L)?(.)")


def strip(c):
    while c is not None and c.kind in WRAPPERS:
        kids = list(c.get_children())
        if not kids:
            break
        c = kids[-1]
    return c


def tokens(c):
    return [t.spelling for t in c.get_tokens()]


def where(c):
    loc = c.location
    return f"{os.path.relpath(loc.file.name, ROOT)}:{loc.line}"


def kind_of(c):
    """'str' for a character pointer or array, 'int' for an integer, else 'other'."""
    t = c.type.get_canonical()
    if t.kind in (ci.TypeKind.POINTER, ci.TypeKind.CONSTANTARRAY, ci.TypeKind.INCOMPLETEARRAY):
        p = t.get_pointee() if t.kind == ci.TypeKind.POINTER else t.element_type
        if p.get_canonical().kind in (ci.TypeKind.CHAR_S, ci.TypeKind.SCHAR, ci.TypeKind.UCHAR):
            return "str"
    if t.kind in (ci.TypeKind.INT, ci.TypeKind.UINT, ci.TypeKind.SHORT, ci.TypeKind.USHORT,
                  ci.TypeKind.LONG, ci.TypeKind.ULONG, ci.TypeKind.LONGLONG,
                  ci.TypeKind.ULONGLONG):
        return "int"
    return "other"


class Function:
    def __init__(self, cursor):
        self.usr = cursor.get_usr()
        self.name = cursor.spelling
        self.params = [p.get_usr() for p in cursor.get_arguments()]
        self.defaults = [self.default_of(p) for p in cursor.get_arguments()]
        self.locals = {}  # local variable USR -> expressions assigned to it

    @staticmethod
    def default_of(p):
        kids = [k for k in p.get_children() if k.kind not in (K.TYPE_REF, K.NAMESPACE_REF)]
        if not kids:
            return None  # no default: every call gives it
        return "absent" if strip(kids[-1]).kind in NULLS else "given"


class Program:
    def __init__(self):
        self.functions = {}  # USR -> Function (definitions only)
        self.calls = []  # (caller USR, callee USR, [(atoms, desc, kind)], guards, where)
        self.fields = {}  # (struct USR, index) -> set of integer values
        self.uses = []  # the formatting sites found in bodies
        self.texts = {}

    # --- the values a text number can take ------------------------------------------------

    def atoms(self, expr, fn, depth=0):
        c = strip(expr)
        if c is None or depth > 20:
            return {("unknown", "?")}
        if c.kind == K.INTEGER_LITERAL:
            t = tokens(c)  # none for a literal a macro wrote
            return {("int", int(t[0].rstrip("uUlL"), 0))} if t else {("unknown", "literal")}
        if c.kind == K.CONDITIONAL_OPERATOR:
            kids = list(c.get_children())
            return self.atoms(kids[1], fn, depth + 1) | self.atoms(kids[2], fn, depth + 1)
        if c.kind == K.BINARY_OPERATOR or c.kind == K.UNARY_OPERATOR:
            return {("unknown", " ".join(tokens(c)))}
        if c.kind == K.MEMBER_REF_EXPR and c.referenced is not None:
            f = c.referenced
            parent = f.semantic_parent
            index = [k.get_usr() for k in parent.get_children() if k.kind == K.FIELD_DECL]
            if f.get_usr() in index:  # not so for a member of a template's instance
                return {("field", (parent.get_usr(), index.index(f.get_usr())))}
        if c.kind == K.DECL_REF_EXPR and c.referenced is not None:
            d = c.referenced
            if d.kind == K.ENUM_CONSTANT_DECL:
                return {("int", d.enum_value)}
            if d.kind == K.PARM_DECL and fn is not None and d.get_usr() in fn.params:
                return {("param", fn.params.index(d.get_usr()))}
            if fn is not None and d.get_usr() in fn.locals:
                out = set()
                for e in fn.locals[d.get_usr()]:
                    out |= self.atoms(e, fn, depth + 1)
                return out
            if d.kind == K.VAR_DECL:
                init = [k for k in d.get_children() if k.kind not in (K.TYPE_REF,)]
                if init:
                    return self.atoms(init[-1], None, depth + 1)
        return {("unknown", " ".join(tokens(c)))}

    def desc(self, expr, fn):
        c = strip(expr)
        if c is not None and c.kind in NULLS:
            return "absent"
        if c is not None and c.kind == K.INTEGER_LITERAL and tokens(c) == ["0"]:
            return "absent"
        if c is not None and c.kind == K.DECL_REF_EXPR and c.referenced is not None:
            if fn is not None and c.referenced.get_usr() in fn.params:
                return ("param", fn.params.index(c.referenced.get_usr()))
        return "given"

    # --- reading one translation unit ------------------------------------------------------

    def read(self, tu):
        for top in program_decls(tu):
            for c in top.walk_preorder():
                if c.kind == K.INIT_LIST_EXPR:
                    self.read_init_list(c)
                if c.kind in (K.FUNCTION_DECL, K.CXX_METHOD) and c.is_definition():
                    self.read_function(c)

    def read_init_list(self, c):
        decl = c.type.get_canonical().get_declaration()
        if decl.kind != K.STRUCT_DECL:
            return
        for i, k in enumerate(c.get_children()):
            for kind, v in self.atoms(k, None):
                if kind == "int":
                    self.fields.setdefault((decl.get_usr(), i), set()).add(v)

    def read_function(self, c):
        if c.get_usr() in self.functions:
            return  # an inline function seen from another unit
        fn = Function(c)
        self.functions[fn.usr] = fn
        self.collect_locals(c, fn)
        loads, formats = [], []
        self.walk(c, fn, [], loads, formats)
        for buffer, id_expr, guards, at in loads:
            users = [f for f in formats if f[0] == buffer]
            if not users:  # shown as it is: it must have no conversion
                self.uses.append(Use(fn.usr, self.atoms(id_expr, fn), [], guards, at))
            for _, args, fguards, fat in users:
                self.uses.append(Use(fn.usr, self.atoms(id_expr, fn), args, fguards, fat))

    def collect_locals(self, c, fn):
        for k in c.walk_preorder():
            if k.kind == K.VAR_DECL and k.semantic_parent is not None and \
                    k.semantic_parent.get_usr() == fn.usr:
                init = [x for x in k.get_children() if x.kind not in (K.TYPE_REF,)]
                fn.locals.setdefault(k.get_usr(), []).extend(init[-1:])
            if k.kind == K.BINARY_OPERATOR:
                kids = list(k.get_children())
                lhs = strip(kids[0]) if kids else None
                if lhs is not None and lhs.kind == K.DECL_REF_EXPR and lhs.referenced is not None:
                    n = len(tokens(kids[0]))
                    t = tokens(k)
                    if len(t) > n and t[n] == "=":
                        fn.locals.setdefault(lhs.referenced.get_usr(), []).append(kids[1])

    def walk(self, c, fn, guards, loads, formats):
        for k in c.get_children():
            if k.kind == K.IF_STMT:
                kids = list(k.get_children())
                cond = kids[0]
                g = self.guard(cond, fn)
                self.walk(cond, fn, guards, loads, formats)
                for i, branch in enumerate(kids[1:3]):
                    extra = [(g[0], g[1] if i == 0 else not g[1])] if g else []
                    self.walk_one(branch, fn, guards + extra, loads, formats)
                continue
            self.walk_one(k, fn, guards, loads, formats)

    def walk_one(self, k, fn, guards, loads, formats):
        if k.kind == K.CALL_EXPR and k.referenced is not None:
            self.read_call(k, fn, guards, loads, formats)
        self.walk(k, fn, guards, loads, formats)

    def guard(self, cond, fn):
        """(parameter index, True when the branch runs with it null) for a null test."""
        t = [x for x in tokens(cond) if x not in ("(", ")")]
        names = {}
        for p in cond.walk_preorder():
            if p.kind == K.DECL_REF_EXPR and p.referenced is not None and \
                    p.referenced.get_usr() in fn.params:
                names[p.spelling] = fn.params.index(p.referenced.get_usr())
        null = ("nullptr", "NULL", "0")
        if len(t) == 3 and t[0] in names and t[2] in null and t[1] in ("==", "!="):
            return (names[t[0]], t[1] == "==")
        if len(t) == 2 and t[0] == "!" and t[1] in names:
            return (names[t[1]], True)
        if len(t) == 1 and t[0] in names:
            return (names[t[0]], False)
        return None

    def read_call(self, k, fn, guards, loads, formats):
        name = k.referenced.spelling
        args = list(k.get_arguments())
        if name == "LoadString" and len(args) >= 3:
            b = strip(args[2])
            if b is not None and b.referenced is not None:
                loads.append((b.referenced.get_usr(), args[1], guards, where(k)))
            return
        if name == "wsprintf" and len(args) >= 3:
            b = strip(args[2])
            if b is not None and b.kind == K.DECL_REF_EXPR and b.referenced is not None:
                descs = [(self.desc(a, fn), kind_of(strip(a))) for a in args[3:]]
                formats.append((b.referenced.get_usr(), descs, guards, where(k)))
            return
        described = []
        for i, a in enumerate(args):
            if tokens(a):
                described.append((self.atoms(a, fn), self.desc(a, fn)))
            else:  # left to the parameter's default, which the declaration holds
                described.append(({("unknown", "a default")}, declared_default(k.referenced, i)))
        self.calls.append((fn.usr, k.referenced.get_usr(), described, guards, where(k)))


class Use:
    """A text formatted in function fn: the numbers it may be, the arguments (each 'given',
    'absent' or a parameter of fn, with its kind), the null tests on fn's parameters it is
    under, and the chain of calls that led here."""

    def __init__(self, fn, atoms, args, guards, at):
        self.fn, self.atoms, self.args, self.guards, self.at = fn, atoms, args, guards, at

    def open_ends(self):
        return any(a[0] == "param" for a in self.atoms) or self.guards or \
            any(isinstance(d, tuple) for d, _ in self.args)


def declared_default(callee, i):
    for decl in (callee, callee.canonical):
        params = list(decl.get_arguments())
        if i < len(params) and Function.default_of(params[i]) is not None:
            return Function.default_of(params[i])
    return "given"


def in_program(c):
    f = c.location.file
    if f is None:
        return False
    rel = os.path.relpath(f.name, ROOT)
    return rel.split(os.sep)[0] in PROGRAM_DIRS


def through(program, use, call):
    """The use as a caller of its function sees it, or None when the call's arguments fail
    one of its null tests."""
    caller, _, cargs, cguards, at = call
    fn = program.functions[use.fn]

    def actual(i):
        if i < len(cargs):
            return cargs[i]
        return ({("unknown", "default")}, fn.defaults[i] or "given")

    guards = list(cguards)
    for i, null in use.guards:
        d = actual(i)[1]
        if isinstance(d, tuple):
            guards.append((d[1], null))
        elif (d == "absent") != null:
            return None
    atoms = set()
    for a in use.atoms:
        atoms |= actual(a[1])[0] if a[0] == "param" else {a}
    args = [(actual(d[1])[1] if isinstance(d, tuple) else d, kind) for d, kind in use.args]
    return Use(caller, atoms, args, guards, f"{use.at} called from {at}")


def problems(program, use):
    found = []
    values = set()
    for kind, v in use.atoms:
        if kind == "int":
            values.add(v)
        elif kind == "field":
            values |= program.fields.get(v, set())
        elif kind == "unknown":
            found.append(f"{use.at}: cannot tell which text '{v}' is")
    for v in sorted(values):
        text = program.texts.get(v)
        if text is None:
            continue  # LoadString gives nothing, and the caller shows nothing
        convs = [m for m in CONVERSION.finditer(text) if m.group(5) != "%"]
        for i, m in enumerate(convs):
            conversion = m.group(0)
            if m.group(2) == "*" or m.group(3) == "*" or m.group(5) == "n":
                found.append(f"{use.at}: text {v} has {conversion}, which this check does not allow")
                continue
            if i >= len(use.args) or use.args[i][0] == "absent":
                found.append(f"{use.at}: text {v} ({text!r}) has {len(convs)} conversions, "
                             f"the call gives {given(use)}")
                break
            want = "str" if m.group(5) == "s" else "int" if m.group(5) in "diuxXc" else "other"
            if want != use.args[i][1]:
                found.append(f"{use.at}: text {v} conversion {i + 1} is {conversion}, the argument "
                             f"is a {use.args[i][1]}")
    return found


def given(use):
    n = len([d for d, _ in use.args if d != "absent"])
    return f"{n} argument" + ("" if n == 1 else "s")


def program_units(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        for entry in json.load(f):
            if "tarnwick_program.dir" not in entry["command"]:
                continue
            words = shlex.split(entry["command"])[1:]
            args, skip = [], False
            for w in words:
                if skip:
                    skip = False
                elif w in ("-o", "-c"):
                    skip = w == "-o"
                elif w != entry["file"] and not w.startswith("-fsanitize"):
                    args.append(w)
            yield entry["file"], args, entry["directory"]


def main():
    global ROOT
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="a build directory with compile_commands.json")
    ap.add_argument("--root", required=True, help="the source tree")
    opts = ap.parse_args()
    ROOT = os.path.realpath(opts.root)
    index = ci.Index.create()
    program = Program()
    units = 0
    for path, args, directory in program_units(opts.build):
        os.chdir(directory)
        tu = index.parse(path, args=args)
        errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
        if errors:
            sys.exit(f"format_check: {path} does not parse: {errors[0]}")
        program.read(tu)
        read_texts(program, tu)
        units += 1
    if units == 0 or not program.texts:
        sys.exit("format_check: no program sources or no texts found")

    found = []
    queue = list(program.uses)
    callers = {}
    for call in program.calls:
        callers.setdefault(call[1], []).append(call)
    for _ in range(100000):  # each step goes one call outwards; the program has no cycle of them
        if not queue:
            break
        use = queue.pop()
        found += problems(program, use)
        if use.open_ends():
            for call in callers.get(use.fn, []):
                outer = through(program, use, call)
                if outer is not None:
                    queue.append(outer)
    else:
        sys.exit("format_check: the calls go round in a circle")
    for line in sorted(set(found)):
        print(line)
    if found:
        sys.exit(1)
    print("format_check: every text's conversions match its callers' arguments")


def program_decls(tu):
    """The unit's declarations that stand in the program's own files; the system headers'
    are never looked into."""
    for c in tu.cursor.get_children():
        if in_program(c):
            yield c


def read_texts(program, tu):
    for c in (d for top in program_decls(tu) for d in top.walk_preorder()):
        if c.kind != K.VAR_DECL or c.spelling != "tarnwickStrings":
            continue
        for lst in c.get_children():
            if lst.kind != K.INIT_LIST_EXPR:
                continue
            for row in lst.get_children():
                kids = [strip(k) for k in row.get_children()]
                number = [k for k in kids if k.kind == K.INTEGER_LITERAL]
                text = [k for k in kids if k.kind == K.STRING_LITERAL]
                if number and text:
                    value = int(tokens(number[0])[0])
                    program.texts[value] = literal(text[0])


def literal(c):
    """The text of a string literal, its pieces joined (a macro's among them)."""
    s = c.spelling
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', s)) if s.startswith('"') else s


if __name__ == "__main__":
    main()
