// Lists the global values a declaration file declares, one a line: "<kind> <name>", where kind is
// function, var, optional-var (its type admits undefined: the global may be absent) or class.
// Types (interfaces, type aliases) are not values and are left out. A file that is a module
// declares no globals at all, which is reported as an error.
//
// usage: node declared_globals.js TYPESCRIPT_PACKAGE_DIR FILE.d.ts
'use strict';
const fs = require('fs');
const [typescriptDir, file] = process.argv.slice(2);
const ts = require(typescriptDir);

const source = ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
if (ts.isExternalModule(source)) {
  console.error(`${file} is a module: its declarations are not globals`);
  process.exit(1);
}

const out = new Set();
const admitsUndefined = (type) =>
  !!type && ts.isUnionTypeNode(type) && type.types.some((t) => t.kind === ts.SyntaxKind.UndefinedKeyword);
for (const statement of source.statements) {
  if (ts.isFunctionDeclaration(statement) && statement.name) {
    out.add(`function ${statement.name.text}`);
  } else if (ts.isVariableStatement(statement)) {
    for (const d of statement.declarationList.declarations)
      out.add(`${admitsUndefined(d.type) ? 'optional-var' : 'var'} ${d.name.getText(source)}`);
  } else if (ts.isClassDeclaration(statement) && statement.name) {
    out.add(`class ${statement.name.text}`);
  } else if (ts.isModuleDeclaration(statement) || ts.isEnumDeclaration(statement)) {
    out.add(`namespace ${statement.name.getText(source)}`);
  }
}
process.stdout.write([...out].join('\n') + '\n');
