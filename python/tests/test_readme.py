"""The README's Python section: its example session runs as a doctest."""

import doctest
import os
import re


def test_the_readme_python_example_runs():
    with open(os.environ["CSIDH_README"], encoding="utf-8") as f:
        readme = f.read()
    section = re.search(r"^## Python\n(.*?)(?=^## )", readme, re.S | re.M)
    assert section, "the README has no Python section"
    blocks = re.findall(r"^```pycon\n(.*?)^```", section.group(1), re.S | re.M)
    assert blocks, "the README's Python section has no ```pycon example"
    test = doctest.DocTestParser().get_doctest("\n".join(blocks), {}, "README.md", None, 0)
    assert test.examples
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0
