# SPDX-License-Identifier: Apache-2.0
# The type stubs beside the package name exactly what the modules offer, and every public function,
# class, method and property has a doc string.
import ast
import enum
import inspect
import pathlib
import types

import pytest

import orvane
import orvane.emulation


def stub_of(module):
    tree = ast.parse(pathlib.Path(module.__file__).with_suffix(".pyi").read_text())
    names, members = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names.add(node.name)
            members[node.name] = {
                item.name if isinstance(item, ast.FunctionDef) else item.target.id
                for item in node.body
                if isinstance(item, (ast.FunctionDef, ast.AnnAssign))
            }
        elif isinstance(node, ast.FunctionDef):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets)
    return names, members


def public_names(module):
    return {
        name
        for name, value in vars(module).items()
        if not name.startswith("_") and not isinstance(value, types.ModuleType)
    }


def own_members(cls):
    # What the package's own classes define, not what they inherit from Python's.
    found = set()
    for klass in cls.__mro__:
        if klass.__module__.startswith("orvane"):
            found.update(name for name in vars(klass) if not name.startswith("_") or name == "__array__")
    if issubclass(cls, enum.Enum):
        found.update(cls.__members__)
    return found


def instance_names(cls):
    if cls is orvane.Camera:
        with orvane.Camera("sim", "STUB") as camera:
            return set(vars(camera))
    if issubclass(cls, orvane.CameraError):
        return set(vars(cls(0)))
    return set(getattr(cls, "__dataclass_fields__", {}))


TYPE_ALIASES = {"FeatureValue"}  # names only the stub has, for annotations


@pytest.mark.parametrize("module", [orvane, orvane.emulation], ids=["orvane", "orvane.emulation"])
def test_stub_names_what_the_module_offers(module):
    stub_names, stub_members = stub_of(module)
    assert stub_names - TYPE_ALIASES == public_names(module)
    for name, members in stub_members.items():
        cls = getattr(module, name)
        public = {m for m in members if not m.startswith("_")} | ({"__array__"} & members)
        assert own_members(cls) <= public | {"mro"}, name
        missing = {m for m in public if not hasattr(cls, m)} - instance_names(cls)
        assert not missing, (name, missing)


@pytest.mark.parametrize("module", [orvane, orvane.emulation], ids=["orvane", "orvane.emulation"])
def test_everything_public_has_a_doc_string(module):
    undocumented = []
    for name in public_names(module):
        value = getattr(module, name)
        if callable(value) or inspect.isclass(value):
            if not inspect.getdoc(value):
                undocumented.append(name)
        if inspect.isclass(value) and value.__module__.startswith("orvane"):
            for member, attribute in vars(value).items():
                if member.startswith("_") or isinstance(value, enum.EnumMeta):
                    continue
                if (callable(attribute) or isinstance(attribute, property)) and not inspect.getdoc(attribute):
                    undocumented.append("%s.%s" % (name, member))
    assert not undocumented
