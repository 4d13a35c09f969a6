// The change sets a document's save and copy send: every new detail must point at the row of its
// own master and point, whatever modifies and deletes come before it in the set.
import {describe, test} from 'node:test';
import assert from 'node:assert/strict';
import type {Field} from '../src/provider';
import {PROPOSAL, REQUEST} from '../src/docs/config';
import {copySets, type Doc, type ParamItem, recompute, saveSets, type WriteFields} from '../src/docs/model';
import {sum} from '../src/docs/money';

const field = (Name: string, key = false): Field => ({
  Name,
  Type: 'string',
  ProviderFlags: key ? ['U', 'W', 'K'] : ['U', 'W'],
  ReadOnly: key,
  Required: false,
  Hidden: false,
  AutoInc: key,
});
const fields = (...names: string[]) => [field('CODIGO', true), ...names.map((n) => field(n))];

const W: WriteFields = {
  master: fields('NUMERO_SOLICIT', 'DATA', 'SOLICIT_CLIENTE', 'VALOR_TOTAL', 'QTD_AMOSTRA'),
  points: fields('COD_SOLICITACAO_ENSAIO', 'LOCAL_COLETA', 'COD_IDENTIFICADOR', 'VALOR_AMOSTRA'),
  params: fields(
      'COD_SOLICITACAO_PONTO_COLETA', 'COD_SOLICITACAO_ENSAIO', 'COD_PARAMETRO',
      'COD_IDENTIFICADOR'),
  extras: fields('COD_SOLICITACAO', 'COD_ANALISE'),
};

const saved = (id: string, r: Record<string, unknown>) =>
    ({id, orig: r, cur: {...r}, deleted: false});
const fresh = (id: string, r: Record<string, unknown>) =>
    ({id, orig: null, cur: r, deleted: false});

describe('a document saved as one', () => {
  test('new details link to the insert rows of their master and point', () => {
    const cases: {name: string; doc: Doc; sets: unknown}[] = [
      {
        name: 'a new request',
        doc: {
          master: fresh('m', {NUMERO_SOLICIT: '0001/2026', SOLICIT_CLIENTE: 3}),
          points: [
            fresh('a', {LOCAL_COLETA: 'A', COD_IDENTIFICADOR: 'PT01'}),
            fresh('b', {LOCAL_COLETA: 'B', COD_IDENTIFICADOR: 'PT02'})
          ],
          params: [
            {...fresh('x', {COD_PARAMETRO: 1}), point: 'b'},
            {...fresh('y', {COD_PARAMETRO: 2}), point: 'a'}
          ] as ParamItem[],
          extras: [fresh('e', {COD_ANALISE: 'AC-1'})],
        },
        sets: [
          [{Kind: 'insert', New: {NUMERO_SOLICIT: '0001/2026', SOLICIT_CLIENTE: 3}}],
          [
            {
              Kind: 'insert',
              New: {
                COD_SOLICITACAO_ENSAIO: {$key: [0, 0, 'CODIGO']},
                LOCAL_COLETA: 'A',
                COD_IDENTIFICADOR: 'PT01'
              }
            },
            {
              Kind: 'insert',
              New: {
                COD_SOLICITACAO_ENSAIO: {$key: [0, 0, 'CODIGO']},
                LOCAL_COLETA: 'B',
                COD_IDENTIFICADOR: 'PT02'
              }
            },
          ],
          [
            {
              Kind: 'insert',
              New: {
                COD_SOLICITACAO_PONTO_COLETA: {$key: [1, 1, 'CODIGO']},
                COD_SOLICITACAO_ENSAIO: {$key: [0, 0, 'CODIGO']},
                COD_PARAMETRO: 1,
                COD_IDENTIFICADOR: 'PT02'
              }
            },
            {
              Kind: 'insert',
              New: {
                COD_SOLICITACAO_PONTO_COLETA: {$key: [1, 0, 'CODIGO']},
                COD_SOLICITACAO_ENSAIO: {$key: [0, 0, 'CODIGO']},
                COD_PARAMETRO: 2,
                COD_IDENTIFICADOR: 'PT01'
              }
            },
          ],
          [{Kind: 'insert', New: {COD_SOLICITACAO: {$key: [0, 0, 'CODIGO']}, COD_ANALISE: 'AC-1'}}],
        ],
      },
      {
        // The master is unchanged, so the points are the first set; a deleted point takes its
        // parameters with it.
        name: 'an existing request changed',
        doc: {
          master: saved('m', {CODIGO: 7, NUMERO_SOLICIT: '0002/2026'}),
          points: [
            {
              ...saved('k:10', {CODIGO: 10, COD_SOLICITACAO_ENSAIO: 7, LOCAL_COLETA: 'A'}),
              cur: {CODIGO: 10, COD_SOLICITACAO_ENSAIO: 7, LOCAL_COLETA: 'A2'}
            },
            {
              ...saved('k:11', {CODIGO: 11, COD_SOLICITACAO_ENSAIO: 7, LOCAL_COLETA: 'B'}),
              deleted: true
            },
            fresh('c', {LOCAL_COLETA: 'C', COD_IDENTIFICADOR: 'PT03'}),
          ],
          params: [
            {
              ...saved('k:21', {CODIGO: 21, COD_SOLICITACAO_PONTO_COLETA: 11, COD_PARAMETRO: 5}),
              point: 'k:11'
            },
            {...fresh('z', {COD_PARAMETRO: 6}), point: 'c'},
            {...fresh('w', {COD_PARAMETRO: 4}), point: 'k:10'},
          ] as ParamItem[],
          extras: [],
        },
        sets: [
          [
            {
              Kind: 'modify',
              Old: {
                CODIGO: 10,
                COD_SOLICITACAO_ENSAIO: 7,
                LOCAL_COLETA: 'A',
                COD_IDENTIFICADOR: null,
                VALOR_AMOSTRA: null
              },
              New: {LOCAL_COLETA: 'A2'}
            },
            {
              Kind: 'delete',
              Old: {
                CODIGO: 11,
                COD_SOLICITACAO_ENSAIO: 7,
                LOCAL_COLETA: 'B',
                COD_IDENTIFICADOR: null,
                VALOR_AMOSTRA: null
              }
            },
            {
              Kind: 'insert',
              New: {COD_SOLICITACAO_ENSAIO: 7, LOCAL_COLETA: 'C', COD_IDENTIFICADOR: 'PT03'}
            },
          ],
          [
            {
              Kind: 'delete',
              Old: {
                CODIGO: 21,
                COD_SOLICITACAO_PONTO_COLETA: 11,
                COD_SOLICITACAO_ENSAIO: null,
                COD_PARAMETRO: 5,
                COD_IDENTIFICADOR: null
              }
            },
            {
              Kind: 'insert',
              New: {
                COD_SOLICITACAO_PONTO_COLETA: {$key: [0, 2, 'CODIGO']},
                COD_SOLICITACAO_ENSAIO: 7,
                COD_PARAMETRO: 6,
                COD_IDENTIFICADOR: 'PT03'
              }
            },
            {
              Kind: 'insert',
              New: {COD_SOLICITACAO_PONTO_COLETA: 10, COD_SOLICITACAO_ENSAIO: 7, COD_PARAMETRO: 4}
            },
          ],
        ],
      },
    ];
    for (const c of cases)
      assert.deepEqual(saveSets(REQUEST, c.doc, W).map((s) => s.rows), c.sets, c.name);
  });

  test('a copy inserts every part with links to the copied master and points', () => {
    const doc: Doc = {
      master: saved(
          'm', {CODIGO: 7, NUMERO_SOLICIT: '0002/2026', DATA: '2026-01-02', SOLICIT_CLIENTE: 3}),
      points: [
        saved('k:10', {CODIGO: 10, COD_SOLICITACAO_ENSAIO: 7, LOCAL_COLETA: 'A'}),
        saved('k:11', {CODIGO: 11, COD_SOLICITACAO_ENSAIO: 7, LOCAL_COLETA: 'B'})
      ],
      params: [{
        ...saved('k:20', {CODIGO: 20, COD_SOLICITACAO_PONTO_COLETA: 11, COD_PARAMETRO: 5}),
        point: 'k:11'
      }],
      extras: [],
    };
    const sets = copySets(REQUEST, doc, W, '0009/2026', '2026-12-01');
    assert.deepEqual(
        sets.map((s) => s.cls), [REQUEST.master.copy, REQUEST.points.copy, REQUEST.params.copy]);
    assert.deepEqual(
        sets[0].rows[0].New, {NUMERO_SOLICIT: '0009/2026', DATA: '2026-12-01', SOLICIT_CLIENTE: 3});
    assert.deepEqual(sets[2].rows, [{
                       Kind: 'insert',
                       New: {
                         COD_SOLICITACAO_PONTO_COLETA: {$key: [1, 1, 'CODIGO']},
                         COD_SOLICITACAO_ENSAIO: {$key: [0, 0, 'CODIGO']},
                         COD_PARAMETRO: 5
                       },
                     }]);
  });
});

describe('values', () => {
  test('sums in cents and a proposal point keeps its campaigns', () => {
    for (const [values, want] of [
             [['0.10', '0.20', '0.30'], '0.60'],
             [['9999999999999999.99', '0.01'], '10000000000000000.00'],
             [['-5.00', '2.5', null], '-2.50'],
    ] as [unknown[], string][])
      assert.equal(sum(values), want, JSON.stringify(values));

    const doc: Doc = {
      master: saved('m', {CODIGO: 1}),
      points: [
        saved('k:1', {CODIGO: 1, VLR_UNITARIO: '290.00', VLR_TOTAL: '1160.00'}),
        saved('k:2', {CODIGO: 2, VLR_UNITARIO: '10.00', VLR_TOTAL: '10.00'})
      ],
      params: [
        {...saved('k:5', {CODIGO: 5, CUSTO: '85.00'}), point: 'k:1'},
        {...saved('k:6', {CODIGO: 6, CUSTO: '70.05'}), point: 'k:1'}
      ],
      extras: [],
    };
    const out = recompute(PROPOSAL, doc, new Map([['k:1', 4]]));
    assert.deepEqual(
        out.points.map((p) => [p.cur.VLR_UNITARIO, p.cur.VLR_TOTAL]),
        [['155.05', '620.20'], ['10.00', '10.00']]);
    assert.deepEqual([out.master.cur.VLOR_PROPOSTA, out.master.cur.QTD_PONTO], ['630.20', 2]);
  });
});
